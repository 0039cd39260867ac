#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {

/// One unnamed temporary file per package that holds the content of every part written since
/// the last save, so that new content costs disk, not memory, and one file descriptor however
/// many parts are written. Appends are buffered; reads see every byte appended. Failures throw
/// PackageIOError naming the package.
class SpoolFile {
public:
    /// The file is made on the first append, in folder (so that it sits on the disk the
    /// package is saved to), or in the system's temporary folder when that fails.
    SpoolFile(std::string folder, std::string packagePath);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    /// Appends and returns the offset of the first byte appended.
    std::uint64_t append(const std::uint8_t* data, std::size_t count);
    /// Writes the buffered bytes to the file.
    void flush();
    /// Reads from offset; fewer than count only at the end of the file.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
    /// Drops everything (once no part's content lives here any more).
    void clear();

private:
    void open();
    void writeAll(const std::uint8_t* data, std::size_t count);
    [[noreturn]] void fail(const std::string& what, int error) const;

    std::string folder_;
    std::string packagePath_;
    int fd_ = -1;
    std::uint64_t size_ = 0;     // bytes appended, buffered ones included
    std::uint64_t written_ = 0;  // bytes in the file
    std::vector<std::uint8_t> buffer_;
};

/// The content of one part: the stretches of the spool file that hold it, in order.
class SpooledContent {
public:
    explicit SpooledContent(SpoolFile& file) : file_(file) {}

    void append(const std::uint8_t* data, std::size_t count);
    /// Reads from position in the content; fewer than count only at its end.
    std::size_t readAt(std::uint64_t position, std::uint8_t* buffer, std::size_t count) const;
    std::uint64_t size() const { return size_; }
    void flush() { file_.flush(); }

private:
    struct Extent {
        std::uint64_t start;   // position in the content
        std::uint64_t offset;  // position in the file
        std::uint64_t length;
    };
    SpoolFile& file_;
    std::vector<Extent> extents_;
    std::uint64_t size_ = 0;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
