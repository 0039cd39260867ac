#pragma once

#include <opc/InputStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace opc {
namespace qxservices {
namespace detail {

/// The bytes of a whole content, held by the whole-stream strategy: read from the wrapped
/// stream, worked on in place by the transforms that can, and served from memory. Unlike a
/// byte vector it never sets bytes that are about to be written, and it can take over a
/// vector's bytes without copying them.
class ContentBuffer {
public:
    ContentBuffer() = default;
    ContentBuffer(const ContentBuffer&) = delete;
    ContentBuffer& operator=(const ContentBuffer&) = delete;

    void swap(ContentBuffer& other) noexcept;

    std::uint8_t* data() { return raw_ ? raw_.get() : adopted_.data(); }
    const std::uint8_t* data() const { return raw_ ? raw_.get() : adopted_.data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    /// Holds these bytes from now on, in place of what it held.
    void adopt(opc::ByteArray&& bytes);
    /// Makes the size count, keeping the bytes below both sizes; the bytes past the old size
    /// are not set, and the caller writes them.
    void resizeForOverwrite(std::size_t count);
    /// Appends the stream from its position to its end, read straight into the buffer in the
    /// requests that StreamHelper::copyStreamToStream makes, and stopping where it stops.
    /// Exceptions of the stream pass unchanged.
    void appendStream(opc::InputStream& in);

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };

    /// Grows or shrinks the raw block to capacity bytes; throws std::bad_alloc.
    void reallocate(std::size_t capacity);
    /// Room for count more bytes past the size, grown in large steps.
    void makeRoom(std::size_t count);
    /// Moves adopted bytes into a raw block, which can grow without setting its bytes.
    void toRaw();

    std::unique_ptr<std::uint8_t, Free> raw_;
    std::size_t capacity_ = 0;
    opc::ByteArray adopted_;
    std::size_t size_ = 0;
};

/// Reads a borrowed ContentBuffer from its first byte, as opc::ByteArrayInAdaptor reads a
/// vector: eof becomes true when a read asks for more bytes than are left.
class ContentBufferStream : public opc::InputStream {
public:
    explicit ContentBufferStream(const ContentBuffer& bytes) : bytes_(bytes) {}

    void reset() override;
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    bool eof() override { return eof_; }
    void clear() override { eof_ = false; }

private:
    const ContentBuffer& bytes_;
    std::size_t position_ = 0;
    bool eof_ = false;
};

/// Reads the stream from its position to its end into bytes, in the requests that
/// StreamHelper::copyStreamToStream makes.
void readToEnd(opc::InputStream& in, opc::ByteArray& bytes);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
