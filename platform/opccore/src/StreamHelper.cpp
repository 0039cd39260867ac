#include <opc/ErrorReportingStreamBuf.h>
#include <opc/Exception.h>
#include <opc/StreamHelper.h>

#include <memory>

namespace opc {
namespace {

constexpr std::size_t chunkSize = 64 * 1024;

// Calls sink(data, n) for every chunk of the input, from its position to its end.
template <typename Sink>
std::uint64_t copyChunks(InputStream& in, Sink sink) {
    // Not cleared: only what a read wrote is handed on, and a copy is made per small file.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunkSize]);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t n = in.read(buffer.get(), chunkSize);
        if (n > 0) sink(buffer.get(), n);
        total += n;
        // Short reads are not taken as the end by themselves: only an empty read or the
        // stream's own end mark stops the copy, so no data is dropped.
        if (n == 0 || in.eof()) break;
    }
    return total;
}

}  // namespace

std::uint64_t StreamHelper::copyStreamToStream(InputStream& in, OutputStream& out) {
    return copyChunks(in, [&out](const std::uint8_t* data, std::size_t n) { out.write(data, n); });
}

std::uint64_t StreamHelper::copyStreamToStream(InputStream& in, std::ostream& out) {
    const std::uint64_t total = copyChunks(in, [&out](const std::uint8_t* data, std::size_t n) {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        if (!out) throw Exception("Could not write to output stream", ErrorReportingStreamBuf::errorOf(out));
    });
    // Buffered bytes that cannot be written fail here rather than unnoticed at close.
    out.flush();
    if (!out) throw Exception("Could not write to output stream", ErrorReportingStreamBuf::errorOf(out));
    return total;
}

}  // namespace opc
