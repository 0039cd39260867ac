#pragma once

#include <opc/Export.h>

#include <boost/system/error_code.hpp>

#include <stdexcept>
#include <string>

namespace opc {

/// The base of every exception of the OPC libraries: an 8-bit message and an error code.
/// The code is value 0 of the system category unless an operating-system call failed.
class OPCCORE_EXPORT Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message,
                       boost::system::error_code errorCode = boost::system::error_code(
                           0, boost::system::system_category()));
    ~Exception() override;

    const boost::system::error_code& getErrorCode() const noexcept { return errorCode_; }

private:
    boost::system::error_code errorCode_;
};

}  // namespace opc
