#pragma once

#include <opc/Export.h>

#include <cstddef>
#include <cstdint>

namespace opc {

/// A writable byte stream. Failures are thrown as opc::Exception.
class OPCCORE_EXPORT OutputStream {
public:
    virtual ~OutputStream();
    virtual void write(const std::uint8_t* data, std::size_t count) = 0;
    virtual void flush() = 0;
};

}  // namespace opc
