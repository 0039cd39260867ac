/*
 * Keeps written content in one temporary file that several SpooledContent objects can append to in
 * turn. SpoolFile gathers small appends in a buffer and returns the offset of each; SpooledContent
 * records those offsets as extents and reads its own bytes back through them. The file holds the
 * bytes up to written_, and buffer_ those from written_ to size_, so a flush must come before
 * anything else is written to the file.
 */
#include "Spool.h"

#include <opc/model/Exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace opc {
namespace model {
namespace detail {

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

int openUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
    // Not every file system supports this flag; when the call fails, a named file is created
    // instead.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = (std::filesystem::path(folder) / ".opcspool.XXXXXX").string();
    const int named = ::mkostemp(&pattern[0], O_CLOEXEC);
    // Unlinked while open, the file has no name any more and goes away when its descriptor is
    // closed.
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

}  // namespace

SpoolFile::SpoolFile(std::string folder, std::string packagePath)
    : folder_(std::move(folder)), packagePath_(std::move(packagePath)) {}

SpoolFile::~SpoolFile() {
    if (fd_ >= 0) ::close(fd_);
}

void SpoolFile::fail(const std::string& what, int error) const {
    throw PackageIOError(what + packagePath_ + ": " + std::strerror(error),
                         boost::system::error_code(error, boost::system::system_category()));
}

// Tries the given folder first, or the current one when it is empty, and then the system's
// temporary folder.
void SpoolFile::open() {
    fd_ = openUnnamed(folder_.empty() ? "." : folder_);
    if (fd_ < 0) {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (!ec) fd_ = openUnnamed(temp.string());
    }
    if (fd_ < 0) fail("Could not create a temporary file for package ", errno);
    buffer_.reserve(kBufferSize);
}

void SpoolFile::writeAll(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        // pwrite may take only part of the data, so written_ moves on by what was really written
        // and the loop continues from there.
        const ssize_t n = ::pwrite(fd_, data, count, static_cast<off_t>(written_));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not write the temporary file of package ", errno);
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
}

std::uint64_t SpoolFile::append(const std::uint8_t* data, std::size_t count) {
    if (fd_ < 0) open();
    const std::uint64_t offset = size_;
    // A block as large as the buffer goes straight to the file, after a flush that keeps the bytes
    // in order.
    if (count >= kBufferSize) {
        flush();
        writeAll(data, count);
    } else {
        // With 200 KiB buffered, another 100 KiB would exceed 256 KiB, so the 200 KiB are written
        // first.
        if (buffer_.size() + count > kBufferSize) flush();
        buffer_.insert(buffer_.end(), data, data + count);
    }
    size_ += count;
    return offset;
}

void SpoolFile::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

std::size_t SpoolFile::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    if (fd_ < 0) return 0;
    if (offset >= written_ && offset < size_) {
        // Still buffered: bytes just appended are read back without a write.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        std::memcpy(buffer, buffer_.data() + (offset - written_), n);
        return n;
    }
    // The range reaches past what is in the file. With written_ at 1000 and size_ at 1500, reading
    // 200 bytes at 900 flushes first, and one pass over the file can then give them all.
    if (offset + count > written_) flush();
    std::size_t done = 0;
    while (done < count && offset + done < written_) {
        const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not read the temporary file of package ", errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The file stays open for reuse, but offsets returned earlier no longer refer to anything.
void SpoolFile::clear() {
    buffer_.clear();
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) fail("Could not truncate the temporary file of package ", errno);
    size_ = 0;
    written_ = 0;
}

void SpooledContent::append(const std::uint8_t* data, std::size_t count) {
    if (count == 0) return;
    const std::uint64_t offset = file_.append(data, count);
    // Consecutive appends extend one extent. If 100 bytes went to offset 0 and another content
    // then wrote 50, the next 30 land at 150 and start a new extent at position 100.
    if (!extents_.empty() && extents_.back().offset + extents_.back().length == offset) {
        extents_.back().length += count;  // nobody wrote in between
    } else {
        extents_.push_back(Extent{size_, offset, count});
    }
    size_ += count;
}

std::size_t SpooledContent::readAt(std::uint64_t position, std::uint8_t* buffer, std::size_t count) const {
    std::size_t done = 0;
    // Finds the first extent that starts after position, then steps back to the one before it.
    // With extents starting at 0 and 100, position 120 falls 20 bytes into the second.
    auto extent = std::upper_bound(extents_.begin(), extents_.end(), position,
                                   [](std::uint64_t p, const Extent& e) { return p < e.start; });
    if (extent == extents_.begin()) return 0;
    --extent;
    while (done < count && extent != extents_.end()) {
        const std::uint64_t inExtent = position + done - extent->start;
        // Reached at the end of an extent, and also when position is past the whole content, where
        // the loop then ends with 0 bytes.
        if (inExtent >= extent->length) {
            ++extent;
            continue;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, extent->length - inExtent));
        const std::size_t n = file_.readAt(extent->offset + inExtent, buffer + done, want);
        done += n;
        if (n < want) break;  // the file is shorter than recorded; report the end
    }
    return done;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
