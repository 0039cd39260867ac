#pragma once

#include <boost/optional.hpp>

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

/// One part's archive entry as read ahead: the bytes a plain read of the entry gives, and the
/// failure it meets after them, if any.
class ReadAheadContent {
public:
    virtual ~ReadAheadContent() = default;

    /// Reads from position, which moves on by what each read gave, as the entry's reader does:
    /// fewer bytes than count only at its end, and the failure (the exception the plain read
    /// threw) from the read that reaches it. None when the rest can no longer be had from here:
    /// the caller then reads the entry plainly from position.
    virtual boost::optional<std::size_t> read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) = 0;
};

/// An entry inflated whole.
class InflatedContent : public ReadAheadContent {
public:
    /// bytes holds good bytes of an entry of the declared size; failure, when set, was thrown
    /// by the read that went beyond them.
    InflatedContent(std::unique_ptr<std::uint8_t[]> bytes, std::uint64_t size, std::uint64_t good,
                    std::exception_ptr failure);

    /// Never none. The bytes are let go once the last of them was read.
    boost::optional<std::size_t> read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) override;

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
/// plainly whenever nothing is ready for it. A part up to `partLimit` is inflated whole; a
/// larger one is streamed: a thread inflates it in chunks, at most `chunksHeld` of them held
/// at a time, as its reader takes them, and no earlier than when the part before it is read. At most `budget` inflated bytes are held or reserved
/// at a time (a streamed part reserves its chunks); a part written since the last save is
/// not read ahead. Created and destroyed on the thread that uses the package; the package
/// must outlive it. While it lives it is the package's read-ahead (the newest one, when there
/// are several).
///
/// It never deadlocks: the threads take parts in the order of the list; the caller waits only
/// for the part it reads, whose thread waits for nothing but the caller's reading; a thread
/// waits for room only in a part ahead, which the caller reaches, skips (giving it up) or
/// stops streaming (letting it go).
class ReadAhead {
public:
    static constexpr std::size_t kDefaultChunk = 1024 * 1024;
    static constexpr unsigned kDefaultChunksHeld = 2;
    struct Limits {
        unsigned workers;
        std::uint64_t budget;
        std::uint64_t partLimit;
        std::size_t chunk = kDefaultChunk;  // rounded up to a multiple of 64 KiB
        unsigned chunksHeld = kDefaultChunksHeld;
    };
    /// A few threads (no more than the machine has), 32 MiB held, parts up to 8 MiB whole,
    /// larger ones streamed in chunks of 1 MiB, two held per part.
    static Limits defaultLimits();

    /// Names that are no part name, or no part's, are left out.
    ReadAhead(PackageImpl& package, const std::vector<std::u16string>& partNames, const Limits& limits);
    /// Stops and joins the threads.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// The content of the part: inflated whole (waiting for the thread that is inflating it),
    /// or streamed by a thread; null when the caller is to read the part plainly: not listed,
    /// no longer read from the entry that was listed, not yet taken by a thread (none will
    /// take it now), or handed out once already. The parts listed before it that were not
    /// asked for are given up. A streamed content lets its part go when it is destroyed.
    std::unique_ptr<ReadAheadContent> take(const PartRecord& record);
    /// Waits until every thread waits for the caller or ended (tests).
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
