#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace opc {
namespace model {
namespace detail {

class PackageImpl;
class PartRecord;

/// One part's archive entry inflated ahead of its reading: the bytes a plain read of the entry
/// gave, and the failure it met after them, if any.
class ReadAheadContent {
public:
    /// bytes holds good bytes of an entry of the declared size; failure, when set, was thrown
    /// by the read that went beyond them.
    ReadAheadContent(std::unique_ptr<std::uint8_t[]> bytes, std::uint64_t size, std::uint64_t good,
                     std::exception_ptr failure);

    /// Reads from position as the entry's reader does: fewer bytes than count only at its end,
    /// and the failure (the exception the plain read threw) from the read that reaches it. The
    /// bytes are let go once the last of them was read.
    std::size_t read(std::uint64_t position, std::uint8_t* buffer, std::size_t count);

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t size_;
    std::uint64_t good_;
    std::exception_ptr failure_;
};

/// Inflates the archive entries of a list of parts ahead, in the order of the list, on a few
/// threads of its own, each with its own archive opened on a duplicate of the package's file
/// descriptor. The package's parts themselves are only touched on the caller's thread: a
/// part's input stream takes its content from here on its first read (see take), and reads it
/// plainly whenever nothing is ready for it. At most `budget` inflated bytes are held at a
/// time; a part above `partLimit`, or written since the last save, is not read ahead. Created
/// and destroyed on the thread that uses the package; the package must outlive it. While it
/// lives it is the package's read-ahead (the newest one, when there are several).
class ReadAhead {
public:
    struct Limits {
        unsigned workers;
        std::uint64_t budget;
        std::uint64_t partLimit;
    };
    /// A few threads (no more than the machine has), 32 MiB held, parts up to 8 MiB.
    static Limits defaultLimits();

    /// Names that are no part name, or no part's, are left out.
    ReadAhead(PackageImpl& package, const std::vector<std::u16string>& partNames, const Limits& limits);
    /// Stops and joins the threads.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// The content of the part inflated, waiting for the thread that is inflating it; null
    /// when the caller is to read the part plainly: not listed, no longer read from the entry
    /// that was listed, not yet taken by a thread (none will take it now), or handed out once
    /// already. The parts listed before it that were not asked for are given up.
    std::unique_ptr<ReadAheadContent> take(const PartRecord& record);
    /// Waits until the threads inflated all they may before the caller takes anything (tests).
    void settle();

    struct Shared;

private:
    PackageImpl& package_;
    std::uint64_t generation_;  // of the package's archive when the entries were listed
    std::vector<std::shared_ptr<PartRecord>> records_;  // listed; kept so that no other part takes an address
    std::unordered_map<const PartRecord*, std::size_t> slots_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
