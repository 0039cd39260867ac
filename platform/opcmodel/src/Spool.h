#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {

/// The content of a new or rewritten part, kept in an unnamed temporary file rather than in
/// memory. Appends are buffered; reads see every byte appended so far. Failures throw
/// PackageIOError naming the part.
class Spool {
public:
    /// Creates the file in folder (so that it sits on the disk the package is saved to), or in
    /// the system's temporary folder when that fails.
    Spool(const std::string& folder, std::string partName);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void append(const std::uint8_t* data, std::size_t count);
    /// Writes the buffered bytes to the file.
    void flush();
    /// Reads from offset; fewer than count only at the end.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count);
    std::uint64_t size() const { return size_; }
    /// Drops the whole content.
    void truncate();

private:
    void writeAll(const std::uint8_t* data, std::size_t count);
    [[noreturn]] void fail(const std::string& what, int error) const;

    std::string partName_;
    int fd_ = -1;
    std::uint64_t size_ = 0;     // bytes appended, buffered ones included
    std::uint64_t written_ = 0;  // bytes in the file
    std::vector<std::uint8_t> buffer_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
