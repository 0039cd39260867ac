#pragma once

#include <opc/ErrorReportingStreamBuf.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <sys/types.h>

namespace opc {
namespace detail {

/// Owns a POSIX file descriptor and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept;

private:
    int fd_;
};

/// A buffered stream buffer over an owned file descriptor opened for reading or for
/// writing (not both). Read and write errors surface as the stream's badbit, and their errno
/// as getError(); seeking works on seekable files. Bytes still buffered are written when the buffer goes; a failure then
/// is lost, so writers flush before they let the stream go. A read of at least a
/// buffer's size goes straight into the caller's memory.
///
/// A reader may be given the size that the file had when it was opened (knownSize, or -1):
/// a read that comes back short exactly at that size, when it is not 0, is then taken for the
/// end, without another read to find it. A file that grows after that read is read no further.
class FdStreamBuf : public ErrorReportingStreamBuf {
public:
    enum class Direction { Read, Write };

    FdStreamBuf(FileDescriptor fd, Direction direction, off_t knownSize = -1);
    ~FdStreamBuf() override;

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* data, std::streamsize count) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    // Reads once into data; 0 at the end. A failure keeps errno and throws.
    std::size_t readSome(char* data, std::size_t count);
    bool writeAll(const char* data, std::size_t count);
    bool flushBuffer();

    FileDescriptor fd_;
    Direction direction_;
    // Left uninitialised: a stream is made per file, and clearing the buffer each time
    // costs more than writing a small file through it. A reader gets it at its first small
    // read only, as a file read in large reads never needs it.
    std::unique_ptr<char[]> buffer_;
    char putBack_ = 0;  // the last byte of a read that bypassed the buffer
    off_t knownSize_;
    off_t position_ = 0;       // the file's offset, as reads and seeks left it
    bool atKnownEnd_ = false;  // a short read reached knownSize_
};

/// Holds the buffer ahead of the stream base so it is built first and destroyed last.
struct FdStreamBufHolder {
    FdStreamBufHolder(FileDescriptor fd, FdStreamBuf::Direction direction, off_t knownSize = -1)
        : buf(std::move(fd), direction, knownSize) {}
    FdStreamBuf buf;
};

/// A standard input stream that reads an owned file descriptor from its start; knownSize as
/// for FdStreamBuf.
class FdIStream : private FdStreamBufHolder, public std::istream {
public:
    explicit FdIStream(FileDescriptor fd, off_t knownSize = -1);
    ~FdIStream() override;
};

/// A standard output stream that writes an owned file descriptor.
class FdOStream : private FdStreamBufHolder, public std::ostream {
public:
    explicit FdOStream(FileDescriptor fd);
    ~FdOStream() override;
};

}  // namespace detail
}  // namespace opc
