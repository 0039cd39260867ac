#include "PackageFile.h"

#include <opc/model/Exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace opc {
namespace model {
namespace detail {

namespace {

FileCalls systemCalls;
FileCalls* installedCalls = nullptr;

constexpr std::size_t kSuffixDigits = 8;

std::string folderOf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

/// ".<name>." for the file at destination; the name is cut so that a temporary name stays
/// within the file system's limit for a long package name.
std::string temporaryPrefix(const std::string& destination) {
    return "." + std::filesystem::path(destination).filename().string().substr(0, 200) + ".";
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kSuffixDigits || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

/// True when path still names the file open as fd (not a link, not a file put in its place).
bool namesFile(const std::string& path, int fd) {
    struct stat open;
    struct stat named;
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

[[noreturn]] void failSave(const std::string& packagePath, int error) {
    throw PackageIOError("Could not save package " + packagePath + ": " + std::strerror(error),
                         boost::system::error_code(error, boost::system::system_category()));
}

}  // namespace

ssize_t FileCalls::pread(int fd, void* buffer, std::size_t count, off_t offset) {
    return ::pread(fd, buffer, count, offset);
}

ssize_t FileCalls::pwrite(int fd, const void* data, std::size_t count, off_t offset) {
    return ::pwrite(fd, data, count, offset);
}

int FileCalls::fsync(int fd) { return ::fsync(fd); }

int FileCalls::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

FileReadFailures& FileReadFailures::onThisThread() {
    thread_local FileReadFailures failures;
    return failures;
}

FileCalls& FileCalls::current() { return installedCalls ? *installedCalls : systemCalls; }

void FileCalls::replace(FileCalls* calls) { installedCalls = calls; }

// ---------------------------------------------------------------------------------------------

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

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// ---------------------------------------------------------------------------------------------

SaveFile::SaveFile(const std::string& destination, const std::string& packagePath) : packagePath_(packagePath) {
    const std::string prefix = folderOf(destination) + "/" + temporaryPrefix(destination);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string candidate = prefix + suffix;
        FileDescriptor fd(::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            failSave(packagePath_, errno);
        }
        // Until the lock is taken, another save's clean-up may take the file for one left by a
        // killed save and remove it: then another name is tried. Where the file system has no
        // such locks, clean-up cannot lock the file either, and leaves it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (!namesFile(candidate, fd.get())) continue;
        path_ = candidate;
        file_ = std::move(fd);
        return;
    }
    throw PackageIOError("Could not save package " + packagePath_ + ": no free temporary name");
}

SaveFile::~SaveFile() {
    // Removed while still locked, so that no clean-up sees it unlocked under its name.
    if (!path_.empty()) ::unlink(path_.c_str());
}

FileDescriptor SaveFile::commit(const std::string& destination) {
    if (FileCalls::current().rename(path_, destination) != 0) failSave(packagePath_, errno);
    path_.clear();
    ::flock(file_.get(), LOCK_UN);
    return std::move(file_);
}

void SaveFile::removeStale(const std::string& destination) {
    const std::string folder = folderOf(destination);
    const std::string prefix = temporaryPrefix(destination);
    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isTemporaryName(entry->d_name, prefix)) candidates.push_back(folder + "/" + entry->d_name);
        }
        ::closedir(dir);
    }
    for (const std::string& candidate : candidates) {
        const FileDescriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A file that a running save holds stays; the lock is kept until it is removed, and the
        // name is checked to be still that file (a save that ended renamed it away).
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat st;
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && namesFile(candidate, fd.get())) {
            ::unlink(candidate.c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------------

FileWriteWindow::FileWriteWindow(int fd) : fd_(fd) { zip_error_init(&error_); }

FileWriteWindow::~FileWriteWindow() { zip_error_fini(&error_); }

void FileWriteWindow::begin() {
    position_ = 0;
    size_ = 0;
    window_.clear();
}

void FileWriteWindow::seek(std::uint64_t position) { position_ = position; }

bool FileWriteWindow::writeAll(std::uint64_t offset, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = FileCalls::current().pwrite(fd_, data, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            zip_error_set(&error_, ZIP_ER_WRITE, n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool FileWriteWindow::flush() {
    if (window_.empty()) return true;
    const bool written = writeAll(windowStart_, window_.data(), window_.size());
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts writing the window to disk now, so that the fsync at the end of the save waits
    // for less; a hint only, whose failure changes nothing.
    if (written)
        ::sync_file_range(fd_, static_cast<off_t>(windowStart_), static_cast<off_t>(window_.size()),
                          SYNC_FILE_RANGE_WRITE);
#endif
    window_.clear();
    return written;
}

bool FileWriteWindow::write(const std::uint8_t* data, std::size_t count) {
    const bool inWindow = !window_.empty() && position_ >= windowStart_ &&
                          position_ <= windowStart_ + window_.size() && position_ + count <= windowStart_ + kWindow;
    if (inWindow) {
        // Over what the window holds, then appended: resizing first would clear the bytes only
        // to overwrite them.
        const auto offset = static_cast<std::size_t>(position_ - windowStart_);
        const std::size_t over = std::min(count, window_.size() - offset);
        std::memcpy(window_.data() + offset, data, over);
        window_.insert(window_.end(), data + over, data + count);
    } else {
        if (!flush()) return false;
        if (count >= kWindow) {
            if (!writeAll(position_, data, count)) return false;
        } else {
            window_.reserve(kWindow);
            window_.assign(data, data + count);
            windowStart_ = position_;
        }
    }
    position_ += count;
    size_ = std::max(size_, position_);
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

/// Reads the file by position, so that no other user of the descriptor moves it, through a
/// window of the file: libzip reads a central directory a few dozen bytes at a time.
struct ReadSourceState {
    explicit ReadSourceState(int file) : fd(file) { zip_error_init(&error); }
    ~ReadSourceState() { zip_error_fini(&error); }
    ReadSourceState(const ReadSourceState&) = delete;
    ReadSourceState& operator=(const ReadSourceState&) = delete;

    static constexpr std::size_t kWindow = 64 * 1024;

    int fd;
    std::uint64_t position = 0;
    std::uint64_t size = 0;
    std::uint64_t windowStart = 0;
    std::unique_ptr<std::uint8_t[]> window;  // windowSize bytes of the file from windowStart
    std::size_t windowSize = 0;
    zip_error_t error;

    bool statFile(std::uint64_t& bytes) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            zip_error_set(&error, ZIP_ER_READ, errno);
            return false;
        }
        bytes = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    /// Fills buffer from offset; fewer bytes only at the end of the file, -1 on failure.
    zip_int64_t readFile(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n =
                FileCalls::current().pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                FileReadFailures& failures = FileReadFailures::onThisThread();
                ++failures.count;
                failures.lastError = errno;
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<zip_int64_t>(done);
    }

    zip_int64_t read(std::uint8_t* buffer, std::uint64_t length) {
        const auto count = static_cast<std::size_t>(length);
        std::size_t done = 0;
        while (done < count) {
            const std::uint64_t at = position + done;
            if (at >= windowStart && at < windowStart + windowSize) {
                const auto offset = static_cast<std::size_t>(at - windowStart);
                const std::size_t n = std::min(count - done, windowSize - offset);
                std::memcpy(buffer + done, window.get() + offset, n);
                done += n;
                continue;
            }
            if (count - done >= kWindow) {
                const zip_int64_t n = readFile(at, buffer + done, count - done);
                if (n < 0) return -1;
                done += static_cast<std::size_t>(n);
                break;
            }
            if (!window) window = std::make_unique<std::uint8_t[]>(kWindow);
            const zip_int64_t n = readFile(at, window.get(), kWindow);
            windowSize = n < 0 ? 0 : static_cast<std::size_t>(n);
            windowStart = at;
            if (n < 0) return -1;
            if (n == 0) break;
        }
        position += done;
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t readSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<ReadSourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        state->position = 0;
        return state->statFile(state->size) ? 0 : -1;
    case ZIP_SOURCE_READ:
        return state->read(static_cast<std::uint8_t*>(data), length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t position = zip_source_seek_compute_offset(state->position, state->size, data, length,
                                                                    &state->error);
        if (position < 0) return -1;
        state->position = static_cast<std::uint64_t>(position);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(state->position);
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        if (!state->statFile(st->size)) return -1;
        st->valid |= ZIP_STAT_SIZE;
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
        std::unique_ptr<ReadSourceState>{state};  // frees it
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

/// The archive's write source: a write window over the save's own file, new and empty, so
/// there is nothing to keep until the commit.
struct WriteSourceState {
    explicit WriteSourceState(int file) : window(file) {}
    FileWriteWindow window;
};

zip_int64_t writeSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<WriteSourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
        return 0;
    case ZIP_SOURCE_READ:
        return 0;  // the file holds no archive yet
    case ZIP_SOURCE_SEEK:
        return zip_source_seek_compute_offset(0, 0, data, length, &state->window.error()) < 0 ? -1 : 0;
    case ZIP_SOURCE_TELL:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = 0;
        st->valid |= ZIP_STAT_SIZE;
        return 0;
    }
    case ZIP_SOURCE_BEGIN_WRITE:
        state->window.begin();
        return 0;
    case ZIP_SOURCE_WRITE:
        return state->window.write(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length))
                   ? static_cast<zip_int64_t>(length)
                   : -1;
    case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t position = zip_source_seek_compute_offset(state->window.tell(), state->window.size(), data,
                                                                    length, &state->window.error());
        if (position < 0) return -1;
        state->window.seek(static_cast<std::uint64_t>(position));
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(state->window.tell());
    case ZIP_SOURCE_COMMIT_WRITE:
        // The save makes the file durable once its mode is set.
        return state->window.flush() ? 0 : -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->window.error(), data, length);
    case ZIP_SOURCE_FREE:
        std::unique_ptr<WriteSourceState>{state};  // frees it
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
        zip_error_set(&state->window.error(), ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

template <typename State>
zip_source_t* makeSource(zip_source_callback callback, int fd, zip_error_t* error) {
    auto state = std::make_unique<State>(fd);
    // The source owns its state and frees it through ZIP_SOURCE_FREE.
    zip_source_t* source = zip_source_function_create(callback, state.get(), error);
    if (source) state.release();
    return source;
}

}  // namespace

zip_source_t* makeFileReadSource(int fd, zip_error_t* error) {
    return makeSource<ReadSourceState>(readSourceCallback, fd, error);
}

zip_source_t* makeFileWriteSource(int fd, zip_error_t* error) {
    return makeSource<WriteSourceState>(writeSourceCallback, fd, error);
}

}  // namespace detail
}  // namespace model
}  // namespace opc
