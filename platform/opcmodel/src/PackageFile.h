#pragma once

#include <zip.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {

/// The system calls by which a package reads, writes and commits its own file. Tests replace
/// them to inject a fault at a chosen call; a replacement must not throw.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void* data, std::size_t count, off_t offset);
    virtual int fsync(int fd);
    virtual int rename(const std::string& from, const std::string& to);

    /// The calls in use: the system's unless replaced.
    static FileCalls& current();
    /// Replaces the calls until replaced again; null restores the system's. Not thread-safe:
    /// for tests, while no package works.
    static void replace(FileCalls* calls);
};

/// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

/// The one temporary file of a save: ".<name>.<8 hex digits>" beside the file it replaces,
/// created empty and held under an advisory lock (flock) for as long as the save works, so
/// that the clean-up of another save leaves it alone. Removed when it goes, unless committed.
class SaveFile {
public:
    /// Throws PackageIOError naming packagePath.
    SaveFile(const std::string& destination, const std::string& packagePath);
    ~SaveFile();
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    int fd() const { return file_.get(); }
    const std::string& path() const { return path_; }

    /// Renames the file onto destination and lets its lock go; the descriptor returned then
    /// holds the package's new file. Throws PackageIOError (the file is removed).
    FileDescriptor commit(const std::string& destination);

    /// Removes the temporary files beside destination that saves of it left when they were
    /// killed: names of that exact pattern whose file nobody holds locked. Best effort.
    static void removeStale(const std::string& destination);

private:
    std::string packagePath_;
    std::string path_;
    FileDescriptor file_;
};

/// The reads of package files that failed on this thread. libzip's layers can lose the system's
/// error of a failed read (a deflated entry's read then reports a premature end), so a reader
/// that must tell a failing disk from a bad package looks here.
struct FileReadFailures {
    unsigned count = 0;
    int lastError = 0;
    static FileReadFailures& onThisThread();
};

/// Writes a new file at chosen offsets through FileCalls::pwrite. Writes are gathered into one
/// window of the file; a write that follows on, or that lands again on bytes it holds (a
/// header written anew once its sizes are known), goes there, any other sends the window to
/// the file first. A failure keeps libzip's error for it (ZIP_ER_WRITE with the system's
/// code) and stops the writing: what the file holds then is of no use. The file must stay
/// open while this lives.
class FileWriteWindow {
public:
    explicit FileWriteWindow(int fd);
    ~FileWriteWindow();
    FileWriteWindow(const FileWriteWindow&) = delete;
    FileWriteWindow& operator=(const FileWriteWindow&) = delete;

    /// Starts again at offset 0, forgetting what was not yet sent to the file.
    void begin();
    /// False on failure, with error() set.
    bool write(const std::uint8_t* data, std::size_t count);
    /// Where the next write goes.
    void seek(std::uint64_t position);
    std::uint64_t tell() const { return position_; }
    /// The end of what was written.
    std::uint64_t size() const { return size_; }
    /// Sends the window to the file; false on failure, with error() set.
    bool flush();
    zip_error_t& error() { return error_; }

private:
    static constexpr std::size_t kWindow = 1024 * 1024;
    bool writeAll(std::uint64_t offset, const std::uint8_t* data, std::size_t count);

    int fd_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t windowStart_ = 0;
    std::vector<std::uint8_t> window_;
    zip_error_t error_;
};

/// A libzip source that reads an open file by position; the file must stay open while the
/// source lives. Null with error set when libzip cannot make it.
zip_source_t* makeFileReadSource(int fd, zip_error_t* error);
/// A libzip source through which an archive is written anew into an open, empty file, through
/// a FileWriteWindow; open it with ZIP_TRUNCATE.
zip_source_t* makeFileWriteSource(int fd, zip_error_t* error);

}  // namespace detail
}  // namespace model
}  // namespace opc
