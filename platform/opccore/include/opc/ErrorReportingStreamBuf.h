#pragma once

#include <opc/Export.h>

#include <boost/system/error_code.hpp>
#include <ios>
#include <streambuf>

namespace opc {

/// A stream buffer that keeps the system's error behind its first failed read or write, so
/// that whoever sees the stream fail (badbit) can say why. The local accessor's file streams
/// are built on one; an accessor of a caller's may build its own.
class OPCCORE_EXPORT ErrorReportingStreamBuf : public std::streambuf {
public:
    ~ErrorReportingStreamBuf() override;

    /// 0 of the system category until a read or write has failed.
    boost::system::error_code getError() const { return error_; }

    /// The error kept by the stream's buffer when that is an ErrorReportingStreamBuf;
    /// otherwise, and before any failure, 0 of the system category.
    static boost::system::error_code errorOf(const std::ios& stream);

protected:
    ErrorReportingStreamBuf();
    /// Keeps the first error only: later ones follow from it.
    void setError(const boost::system::error_code& error);
    void setErrno(int value);

private:
    boost::system::error_code error_;
};

}  // namespace opc
