#pragma once

#include <opc/Export.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace opc {

/// A growable array of unsigned 8-bit bytes.
using ByteArray = std::vector<std::uint8_t>;

/// A readable byte stream. Implementations are used by one thread at a time.
class OPCCORE_EXPORT InputStream {
public:
    /// Moves the position back to the first byte.
    virtual void reset() = 0;
    /// Reads up to count bytes into buffer; fewer than count only at the end of the stream.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
    /// True once a read has found the end of the stream.
    virtual bool eof() = 0;
    /// Clears the end-of-stream and error state; the position is kept.
    virtual void clear() = 0;
    virtual ~InputStream();
};

}  // namespace opc
