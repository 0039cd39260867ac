#pragma once

#include <opc/Export.h>
#include <opc/InputStream.h>
#include <opc/OutputStream.h>

#include <cstdint>
#include <ostream>

namespace opc {

/// Stream copying in fixed-size chunks; nothing is buffered whole.
class OPCCORE_EXPORT StreamHelper {
public:
    /// Copies from the input's current position to its end; returns the number of bytes copied.
    /// The copy ends at an empty read or once the input reports its end. Exceptions of either
    /// stream pass unchanged.
    static std::uint64_t copyStreamToStream(InputStream& in, OutputStream& out);
    /// The same into a standard stream, flushed at the end; a failed write or flush throws
    /// opc::Exception "Could not write to output stream", carrying the system's error when the
    /// stream's buffer keeps one (ErrorReportingStreamBuf), else 0.
    static std::uint64_t copyStreamToStream(InputStream& in, std::ostream& out);
};

}  // namespace opc
