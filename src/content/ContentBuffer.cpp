#include "content/ContentBuffer.h"

#include <opc/OutputStream.h>
#include <opc/StreamHelper.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace opc {
namespace qxservices {
namespace detail {

namespace {

// The request size of StreamHelper::copyStreamToStream: a wrapped transform that works chunk
// by chunk sees the same chunks whichever way the content is read.
constexpr std::size_t requestSize = 64 * 1024;

// The stream's length is unknown. Growing by doubling would copy the content once more and
// touch twice its size in fresh pages; capacity that is reserved but never written costs
// address space only, so the steps are large where address space is plentiful.
constexpr std::size_t largeFactor = sizeof(void*) >= 8 ? 8 : 2;
constexpr std::size_t firstCapacity = 64 * 1024;

std::size_t largeStep(std::size_t capacity, std::size_t needed) {
    const std::size_t base = std::max(capacity, firstCapacity);
    const std::size_t step = base > SIZE_MAX / largeFactor ? SIZE_MAX : base * largeFactor;
    return std::max(needed, step);
}

/// Appends to a byte vector, reserving in the same large steps.
class GrowingByteSink : public opc::OutputStream {
public:
    explicit GrowingByteSink(opc::ByteArray& bytes) : bytes(bytes) {}

    void write(const std::uint8_t* data, std::size_t count) override {
        if (count == 0) return;
        if (bytes.capacity() - bytes.size() < count) grow(count);
        bytes.insert(bytes.end(), data, data + count);
    }
    void flush() override {}

private:
    void grow(std::size_t count) {
        const std::size_t needed = bytes.size() + count;
        try {
            bytes.reserve(largeStep(bytes.capacity(), needed));
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        // Too much address space (or commit) for a large step: grow as the vector would.
        bytes.reserve(std::max(needed, bytes.capacity() * 2));
    }

    opc::ByteArray& bytes;
};

}  // namespace

void ContentBuffer::swap(ContentBuffer& other) noexcept {
    raw_.swap(other.raw_);
    std::swap(capacity_, other.capacity_);
    adopted_.swap(other.adopted_);
    std::swap(size_, other.size_);
}

void ContentBuffer::adopt(opc::ByteArray&& bytes) {
    raw_.reset();
    capacity_ = 0;
    adopted_ = std::move(bytes);
    size_ = adopted_.size();
}

void ContentBuffer::resizeForOverwrite(std::size_t count) {
    toRaw();
    if (count > capacity_) reallocate(count);
    size_ = count;
}

void ContentBuffer::appendStream(opc::InputStream& in) {
    toRaw();
    for (;;) {
        makeRoom(requestSize);
        const std::size_t n = in.read(raw_.get() + size_, requestSize);
        size_ += n;
        if (n == 0 || in.eof()) break;
    }
    // Give back the unused part of the last large step; shrinking moves no bytes.
    if (capacity_ - size_ > requestSize) reallocate(std::max<std::size_t>(size_, 1));
}

void ContentBuffer::reallocate(std::size_t capacity) {
    void* grown = std::realloc(raw_.get(), capacity);
    if (grown == nullptr) throw std::bad_alloc();
    raw_.release();
    raw_.reset(static_cast<std::uint8_t*>(grown));
    capacity_ = capacity;
}

void ContentBuffer::makeRoom(std::size_t count) {
    if (capacity_ - size_ >= count) return;
    const std::size_t needed = size_ + count;
    try {
        reallocate(largeStep(capacity_, needed));
    } catch (const std::bad_alloc&) {
        reallocate(std::max(needed, capacity_ * 2));
    }
}

void ContentBuffer::toRaw() {
    if (raw_ || adopted_.empty()) return;
    reallocate(adopted_.size());
    std::memcpy(raw_.get(), adopted_.data(), adopted_.size());
    opc::ByteArray().swap(adopted_);
}

void ContentBufferStream::reset() {
    position_ = 0;
    eof_ = false;
}

std::size_t ContentBufferStream::read(std::uint8_t* buffer, std::size_t count) {
    const std::size_t left = bytes_.size() - position_;
    const std::size_t n = std::min(count, left);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (n < count) eof_ = true;
    return n;
}

void readToEnd(opc::InputStream& in, opc::ByteArray& bytes) {
    GrowingByteSink sink(bytes);
    opc::StreamHelper::copyStreamToStream(in, sink);
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
