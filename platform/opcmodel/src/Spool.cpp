#include "Spool.h"

#include <opc/model/Exceptions.h>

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
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = (std::filesystem::path(folder) / ".opcspool.XXXXXX").string();
    const int named = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

}  // namespace

Spool::Spool(const std::string& folder, std::string partName) : partName_(std::move(partName)) {
    fd_ = openUnnamed(folder.empty() ? "." : folder);
    if (fd_ < 0) {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (!ec) fd_ = openUnnamed(temp.string());
    }
    if (fd_ < 0) fail("Could not create a temporary file for part ", errno);
    buffer_.reserve(kBufferSize);
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::fail(const std::string& what, int error) const {
    throw PackageIOError(what + partName_ + ": " + std::strerror(error),
                         boost::system::error_code(error, boost::system::system_category()));
}

void Spool::writeAll(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, data, count, static_cast<off_t>(written_));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not write the temporary file of part ", errno);
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
}

void Spool::append(const std::uint8_t* data, std::size_t count) {
    if (count >= kBufferSize) {
        flush();
        writeAll(data, count);
    } else {
        if (buffer_.size() + count > kBufferSize) flush();
        buffer_.insert(buffer_.end(), data, data + count);
    }
    size_ += count;
}

void Spool::flush() {
    if (buffer_.empty()) return;
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

std::size_t Spool::readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
    flush();
    std::size_t done = 0;
    while (done < count && offset + done < written_) {
        const ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not read the temporary file of part ", errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void Spool::truncate() {
    buffer_.clear();
    if (::ftruncate(fd_, 0) != 0) fail("Could not truncate the temporary file of part ", errno);
    size_ = 0;
    written_ = 0;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
