/*
 * Hands out transformed bytes chunk by chunk: a read first drains what an earlier chunk left in
 * buffer, and only when nothing is pending does it pull and transform another chunk of the wrapped
 * stream.
 */
#include "content/SingleBufferTransformer.h"

#include <algorithm>
#include <cstring>

namespace opc {
namespace qxservices_detail {

SingleBufferTransformer::SingleBufferTransformer(opc::qxservices::TransformSource& owner,
                                                 opc::qxservices::IContentSource& source)
    : Transformer(owner, source) {}

SingleBufferTransformer::~SingleBufferTransformer() = default;

opc::InputStream& SingleBufferTransformer::getStream() { return *this; }

void SingleBufferTransformer::reset() { wrapped().getInputStream().reset(); }

std::size_t SingleBufferTransformer::read(std::uint8_t* destination, std::size_t count) {
    // An empty chunk means nothing to a transform; handing it one could make it emit or fail.
    if (count == 0) {
        return 0;
    }
    if (pending() == 0) {
        opc::InputStream& in = wrapped().getInputStream();
        if (in.eof()) {
            return 0;
        }
        // The two change together because pending() subtracts unsigned sizes: an old delivered of
        // 4 against an emptied buffer would wrap to a huge count.
        buffer.clear();
        delivered = 0;
        opc::ByteArray chunk(count);
        chunk.resize(in.read(chunk.data(), count));
        transformData(chunk, buffer);
    }
    const std::size_t n = std::min(pending(), count);
    if (n != 0) {
        std::memcpy(destination, buffer.data() + delivered, n);
        delivered += n;
    }
    // Can be 0 before the end, when a chunk transforms to nothing; eof() tells the two cases
    // apart.
    return n;
}

bool SingleBufferTransformer::eof() { return pending() == 0 && wrapped().getInputStream().eof(); }

void SingleBufferTransformer::clear() { wrapped().getInputStream().clear(); }

}  // namespace qxservices_detail
}  // namespace opc
