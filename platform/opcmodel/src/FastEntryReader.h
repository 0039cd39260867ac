#pragma once

#include "ZipArchive.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace opc {
namespace model {
namespace detail {

class RawInflater;

/// Reads one entry of an open archive as ZipEntryReader does, with the same bytes and the same
/// failures, but inflates a deflated entry with ISA-L, several times faster than zlib: it reads
/// the entry's compressed bytes through libzip, inflates them a little ahead of the caller, and
/// checks the entry's length and CRC at its end. At the first sign of trouble (bad data, a wrong
/// length or CRC, a failed read) it hands over to a ZipEntryReader of the entry, which reads
/// again what was delivered, with the same calls, and then the read that found the trouble, so
/// that the caller gets what a ZipEntryReader gives from there: its bytes, or its exception at
/// its position. Entries that are not deflated, or encrypted, are read by a ZipEntryReader
/// from the start. Throws as ZipEntryReader does. Not thread-safe; the archive must outlive it.
class FastEntryReader {
public:
    FastEntryReader(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath);
    ~FastEntryReader();
    FastEntryReader(const FastEntryReader&) = delete;
    FastEntryReader& operator=(const FastEntryReader&) = delete;

    /// Reads up to count bytes; fewer only at the end of the entry.
    std::size_t read(std::uint8_t* buffer, std::size_t count);

    /// True once it reads through a ZipEntryReader (tests).
    bool plain() const { return plain_ != nullptr; }

private:
    /// Tries the read with ISA-L; false, with nothing delivered, when it must be read plainly.
    bool readFast(std::uint8_t* buffer, std::size_t count, std::size_t& delivered);
    /// Inflates until the window holds `wanted` bytes past its start, or the entry ended; false
    /// on trouble.
    bool fill(std::size_t wanted);
    void remember(std::size_t count);
    /// Opens the ZipEntryReader and repeats on it the reads delivered so far.
    void handOver();

    zip_t& archive_;
    std::uint64_t index_;
    std::string entryName_;
    std::string packagePath_;
    zip_stat_t stat_;
    std::uint64_t declaredSize_ = 0;
    std::uint64_t position_ = 0;
    std::unique_ptr<RawInflater> inflater_;  // until the entry was delivered, or handed over
    std::vector<std::uint8_t> window_;       // inflated and not yet delivered: [start_, end_)
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;  // the inflater gave the whole entry, found sound
    bool done_ = false;   // and it was all delivered
    std::vector<std::pair<std::size_t, std::uint64_t>> reads_;  // the counts asked for, run-length
    std::unique_ptr<ZipEntryReader> plain_;
};

/// Inflates whole deflated entries into memory with ISA-L; one for a thread, reused for entry
/// after entry.
class WholeEntryInflater {
public:
    WholeEntryInflater();
    ~WholeEntryInflater();
    WholeEntryInflater(const WholeEntryInflater&) = delete;
    WholeEntryInflater& operator=(const WholeEntryInflater&) = delete;

    /// Inflates the entry, of size bytes, into out. True when it gave exactly size bytes with the
    /// CRC of its headers; false tells nothing more (out holds anything): the caller then reads
    /// the entry plainly. Never throws but std::bad_alloc.
    bool inflate(zip_t& archive, std::uint64_t index, std::uint8_t* out, std::uint64_t size);

private:
    std::unique_ptr<RawInflater> inflater_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
