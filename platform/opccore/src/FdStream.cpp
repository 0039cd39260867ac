#include "FdStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace opc {
namespace detail {
namespace {

constexpr std::size_t bufferSize = 64 * 1024;

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

FdStreamBuf::FdStreamBuf(FileDescriptor fd, Direction direction, off_t knownSize)
    : fd_(std::move(fd)), direction_(direction), knownSize_(knownSize) {
    if (direction_ == Direction::Write) {
        buffer_.reset(new char[bufferSize]);
        setp(buffer_.get(), buffer_.get() + bufferSize);
    }
}

FdStreamBuf::~FdStreamBuf() {
    if (direction_ == Direction::Write) flushBuffer();
}

FdStreamBuf::int_type FdStreamBuf::underflow() {
    if (direction_ != Direction::Read) return traits_type::eof();
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (atKnownEnd_) return traits_type::eof();
    if (!buffer_) buffer_.reset(new char[bufferSize]);
    const std::size_t n = readSome(buffer_.get(), bufferSize);
    setg(buffer_.get(), buffer_.get(), buffer_.get() + n);
    return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::size_t FdStreamBuf::readSome(char* data, std::size_t count) {
    ssize_t n;
    do {
        n = ::read(fd_.get(), data, count);
    } while (n < 0 && errno == EINTR);
    // The istream turns an exception from its buffer into badbit; a plain eof would make a
    // read error look like the end of the file.
    if (n < 0) {
        setErrno(errno);
        throw std::runtime_error("read failed");
    }
    position_ += n;
    // A file read whole in one read needs no second one that finds nothing. Only a short read
    // that ends exactly at a size the file had is taken as its end: files of /proc and the like
    // say 0 and come in short reads.
    atKnownEnd_ = knownSize_ > 0 && static_cast<std::size_t>(n) < count && position_ == knownSize_;
    return static_cast<std::size_t>(n);
}

std::streamsize FdStreamBuf::xsgetn(char* data, std::streamsize count) {
    if (direction_ != Direction::Read) return 0;
    std::streamsize done = std::min(count, static_cast<std::streamsize>(egptr() - gptr()));
    if (done > 0) {
        std::memcpy(data, gptr(), static_cast<std::size_t>(done));
        setg(eback(), gptr() + done, egptr());
    }
    // A read at least as large as the buffer goes straight into the caller's memory until it
    // is whole or the file ends: it makes no more system calls than refilling the buffer
    // would, and saves copying every byte through it.
    if (count - done < static_cast<std::streamsize>(bufferSize))
        return done + std::streambuf::xsgetn(data + done, count - done);
    while (done < count && !atKnownEnd_) {
        const std::size_t n = readSome(data + done, static_cast<std::size_t>(count - done));
        if (n == 0) break;
        done += static_cast<std::streamsize>(n);
    }
    // The last byte stays behind the get position, so that it can be put back as after a
    // read through the buffer.
    if (done > 0) {
        putBack_ = data[done - 1];
        setg(&putBack_, &putBack_ + 1, &putBack_ + 1);
    }
    return done;
}

bool FdStreamBuf::writeAll(const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_.get(), data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            setErrno(errno);
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FdStreamBuf::flushBuffer() {
    const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.get(), buffer_.get() + bufferSize);
    return ok;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type c) {
    if (direction_ != Direction::Write) return traits_type::eof();
    if (!flushBuffer()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize count) {
    if (direction_ != Direction::Write) return 0;
    if (count < epptr() - pptr()) return std::streambuf::xsputn(data, count);
    // Large writes go straight to the file instead of through the buffer.
    if (!flushBuffer()) return 0;
    return writeAll(data, static_cast<std::size_t>(count)) ? count : 0;
}

int FdStreamBuf::sync() {
    if (direction_ == Direction::Write) return flushBuffer() ? 0 : -1;
    return 0;
}

FdStreamBuf::pos_type FdStreamBuf::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) {
    const pos_type failed(off_type(-1));
    int whence = SEEK_SET;
    if (dir == std::ios_base::cur) {
        whence = SEEK_CUR;
        // The kernel's position is ahead of the reader by what is still buffered, and
        // behind the writer by what is not written yet.
        if (direction_ == Direction::Read) offset -= egptr() - gptr();
    } else if (dir == std::ios_base::end) {
        whence = SEEK_END;
    }
    if (direction_ == Direction::Write && !flushBuffer()) return failed;
    const off_t result = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
    if (result < 0) return failed;
    if (direction_ == Direction::Read) {
        setg(buffer_.get(), buffer_.get(), buffer_.get());
        position_ = result;
        atKnownEnd_ = false;
    }
    return pos_type(off_type(result));
}

FdStreamBuf::pos_type FdStreamBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

FdIStream::FdIStream(FileDescriptor fd, off_t knownSize)
    : FdStreamBufHolder(std::move(fd), FdStreamBuf::Direction::Read, knownSize), std::istream(&buf) {}

FdIStream::~FdIStream() = default;

FdOStream::FdOStream(FileDescriptor fd)
    : FdStreamBufHolder(std::move(fd), FdStreamBuf::Direction::Write), std::ostream(&buf) {}

FdOStream::~FdOStream() = default;

}  // namespace detail
}  // namespace opc
