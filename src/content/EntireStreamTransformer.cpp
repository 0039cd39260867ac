#include "content/EntireStreamTransformer.h"

#include <opc/OutputStream.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace opc {
namespace qxservices_detail {

namespace {

/// Appends to a byte vector, growing its capacity in large steps. The wrapped stream's length is
/// unknown, and growing by doubling would copy the content once more and touch twice its size in
/// fresh pages; capacity that is reserved but never written costs address space only.
class GrowingByteSink : public opc::OutputStream {
public:
    explicit GrowingByteSink(opc::ByteArray& bytes) : bytes(bytes) {}

    void write(const std::uint8_t* data, std::size_t count) override {
        if (count == 0) {
            return;
        }
        if (bytes.capacity() - bytes.size() < count) {
            grow(count);
        }
        bytes.insert(bytes.end(), data, data + count);
    }
    void flush() override {}

private:
    void grow(std::size_t count) {
        const std::size_t needed = bytes.size() + count;
        try {
            bytes.reserve(std::max(needed, std::max(bytes.capacity(), firstCapacity) * largeFactor));
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        // Too much address space (or commit) for a large step: grow as the vector would.
        bytes.reserve(std::max(needed, bytes.capacity() * 2));
    }

    // Large steps only where address space is plentiful.
    static constexpr std::size_t largeFactor = sizeof(void*) >= 8 ? 8 : 2;
    static constexpr std::size_t firstCapacity = 64 * 1024;

    opc::ByteArray& bytes;
};

}  // namespace

EntireStreamTransformer::EntireStreamTransformer(opc::qxservices::TransformSource& owner,
                                                 opc::qxservices::IContentSource& source)
    : Transformer(owner, source) {
    opc::InputStream& in = wrapped().getInputStream();
    try {
        // A local, so the copy of the input goes as soon as the transformation is done.
        opc::ByteArray input;
        GrowingByteSink sink(input);
        opc::StreamHelper::copyStreamToStream(in, sink);
        transformData(input, output);
        stream = std::make_unique<opc::ByteArrayInAdaptor>(output);
    } catch (...) {
        // Once reading has begun the wrapped stream is not where it was, and is not rewound.
        noteContentLost();
        throw;
    }
}

EntireStreamTransformer::~EntireStreamTransformer() = default;

opc::InputStream& EntireStreamTransformer::getStream() { return *stream; }

}  // namespace qxservices_detail
}  // namespace opc
