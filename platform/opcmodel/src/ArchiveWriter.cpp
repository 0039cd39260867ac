#include "ArchiveWriter.h"

#include "PackageFile.h"
#include "Spool.h"

#include <opc/model/Exceptions.h>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace opc {
namespace model {
namespace detail {

bool ArchiveWriting::libzipOnly = false;
std::time_t ArchiveWriting::fixedTime = 0;
std::atomic<std::uint64_t> ArchiveWriting::ownArchives{0};

std::time_t ArchiveWriting::now() { return fixedTime != 0 ? fixedTime : std::time(nullptr); }

namespace {

// The figures libzip writes for an entry it makes: made by "3.1 on Unix", a regular file
// readable and writable by all, no extra fields, no comments.
constexpr std::uint16_t kMadeBy = 63 | (3 << 8);
constexpr std::uint32_t kExternalAttributes = 0100666u << 16;
constexpr std::uint16_t kNeededStored = 10;
constexpr std::uint16_t kNeededDeflated = 20;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
// What zlib makes of no bytes: one empty final block of fixed codes.
constexpr std::uint8_t kEmptyDeflated[] = {0x03, 0x00};
constexpr std::size_t kStoredChunk = 256 * 1024;

std::uint8_t* put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    return at + 2;
}

std::uint8_t* put32(std::uint8_t* at, std::uint32_t value) { return put16(put16(at, value & 0xFFFF), value >> 16); }

/// The time as MS-DOS keeps it, in local time, as libzip converts it.
void toDosTime(std::time_t time, std::uint16_t& dosTime, std::uint16_t& dosDate) {
    struct tm tm;
    if (!::localtime_r(&time, &tm)) {
        dosDate = (1 << 5) + 1;  // 1980-01-01 00:00:00
        dosTime = 0;
        return;
    }
    if (tm.tm_year < 80) tm.tm_year = 80;
    dosDate = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) + ((tm.tm_mon + 1) << 5) + tm.tm_mday);
    dosTime = static_cast<std::uint16_t>((tm.tm_hour << 11) + (tm.tm_min << 5) + (tm.tm_sec >> 1));
}

/// The general purpose flags libzip writes for an entry of that name: the UTF-8 flag when the
/// name is not ASCII but its bytes follow UTF-8's pattern (libzip's guess, which checks the
/// lead and continuation bytes alone), none otherwise.
std::uint16_t flagsFor(const std::string& name) {
    constexpr std::uint16_t kUTF8 = 1 << 11;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t size = name.size();
    bool ascii = true;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') continue;
        ascii = false;
        std::size_t following = 0;
        if ((c & 0xE0) == 0xC0) {
            following = 1;
        } else if ((c & 0xF0) == 0xE0) {
            following = 2;
        } else if ((c & 0xF8) == 0xF0) {
            following = 3;
        } else {
            return 0;
        }
        if (i + following >= size) return 0;
        for (std::size_t j = 1; j <= following; ++j) {
            if ((bytes[i + j] & 0xC0) != 0x80) return 0;
        }
        i += following;
    }
    return ascii ? 0 : kUTF8;
}

/// The most bytes the pipeline deflates size bytes to: libdeflate and the pieces' stored
/// blocks add a few bytes a block at most.
std::uint64_t deflatedBound(std::uint64_t size) { return size + size / 256 + 1024; }

[[noreturn]] void failSave(const std::string& packagePath, const zip_error_t& error) {
    throw PackageIOError("Could not save package " + packagePath + ": " + zipErrorText(error), systemErrorOf(error));
}

}  // namespace

/// What an entry's headers say of it once its data is written.
struct ArchiveWriter::Written {
    std::uint64_t offset = 0;  // of its local header
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint16_t method = ZIP_CM_STORE;
    std::uint16_t flags = 0;
};

bool ArchiveWriter::canWrite(const std::vector<ArchiveEntry>& entries, const DeflatePipeline& pipeline) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    if (entries.size() >= std::numeric_limits<std::uint16_t>::max()) return false;
    std::uint64_t bound = kEndRecordSize;
    for (const ArchiveEntry& entry : entries) {
        // libzip takes a name up to its first NUL.
        if (entry.data == ArchiveEntry::Data::Copied || entry.name.size() > std::numeric_limits<std::uint16_t>::max() ||
            entry.name.find('\0') != std::string::npos)
            return false;
        bound += kLocalHeaderSize + kCentralHeaderSize + 2 * entry.name.size();
        switch (entry.data) {
        case ArchiveEntry::Data::Deflated:
            bound += deflatedBound(pipeline.contentSize(entry.content));
            break;
        case ArchiveEntry::Data::Stored:
            bound += entry.spool->size();
            break;
        default:
            bound += sizeof kEmptyDeflated;
            break;
        }
        if (bound >= kLimit) return false;
    }
    return true;
}

ArchiveWriter::ArchiveWriter(int fd, DeflatePipeline& pipeline, std::time_t time) : window_(fd), pipeline_(pipeline) {
    toDosTime(time, dosTime_, dosDate_);
    zip_error_init(&error_);
}

ArchiveWriter::~ArchiveWriter() { zip_error_fini(&error_); }

void ArchiveWriter::write(const std::vector<ArchiveEntry>& entries, const std::string& packagePath) {
    written_.clear();
    written_.reserve(entries.size());
    pipeline_.start();
    bool done = true;
    for (const ArchiveEntry& entry : entries) {
        if (!(done = writeEntry(entry))) break;
    }
    done = done && writeCentralDirectory(entries);
    if (done && !window_.flush()) {
        zip_error_set(&error_, zip_error_code_zip(&window_.error()), zip_error_code_system(&window_.error()));
        done = false;
    }
    if (!done) failSave(packagePath, error_);
    ++ArchiveWriting::ownArchives;
}

bool ArchiveWriter::writeEntry(const ArchiveEntry& entry) {
    written_.emplace_back();
    Written& written = written_.back();
    written.offset = window_.tell();
    written.flags = flagsFor(entry.name);
    switch (entry.data) {
    case ArchiveEntry::Data::Deflated:
        return writeDeflated(entry, written);
    case ArchiveEntry::Data::Stored:
        return writeStored(entry, written);
    case ArchiveEntry::Data::Empty:
        if (entry.method != ZIP_CM_DEFLATE) return writeHeader(entry, written);
        written.method = ZIP_CM_DEFLATE;
        written.compressedSize = sizeof kEmptyDeflated;
        return writeHeader(entry, written) && (window_.write(kEmptyDeflated, sizeof kEmptyDeflated) || failWrite());
    case ArchiveEntry::Data::Copied:
        break;
    }
    zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
    return false;
}

bool ArchiveWriter::writeDeflated(const ArchiveEntry& entry, Written& written) {
    written.method = ZIP_CM_DEFLATE;
    const std::size_t pieces = pipeline_.pieceCount(entry.content);
    // A content of one piece is known whole before its header is written; a longer one's
    // header is written again once its last piece is.
    bool headerFirst = pieces > 1;
    if (headerFirst && !writeHeader(entry, written)) return false;
    for (std::size_t i = 0; i < pieces; ++i) {
        const DeflatePipeline::Piece& piece = pipeline_.acquire(entry.content, i);
        if (piece.failure != 0) {
            zip_error_set(&error_, piece.failure, piece.systemError);
            pipeline_.release(entry.content, i);
            return false;
        }
        written.crc = i == 0 ? piece.crc
                             : static_cast<std::uint32_t>(
                                   crc32_combine(written.crc, piece.crc, static_cast<z_off_t>(piece.size)));
        written.size += piece.size;
        written.compressedSize += piece.compressed.size();
        const bool ok = (headerFirst || writeHeader(entry, written)) &&
                        (window_.write(piece.compressed.data(), piece.compressed.size()) || failWrite());
        headerFirst = true;
        pipeline_.release(entry.content, i);
        if (!ok) return false;
    }
    return pieces == 1 || rewriteHeader(entry, written);
}

bool ArchiveWriter::writeStored(const ArchiveEntry& entry, Written& written) {
    if (!writeHeader(entry, written)) return false;
    SpooledContent& spool = *entry.spool;
    spool.flush();
    buffer_.resize(kStoredChunk);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    // Read to the end, as libzip reads a source: a spool that holds less than it recorded
    // gives an entry of what it holds.
    for (;;) {
        std::size_t n = 0;
        try {
            n = spool.readAt(written.size, buffer_.data(), buffer_.size());
        } catch (const std::exception& error) {
            zip_error_set(&error_, ZIP_ER_READ, readFailureCode(error));
            return false;
        }
        if (n == 0) break;
        crc = static_cast<std::uint32_t>(crc32(crc, buffer_.data(), static_cast<uInt>(n)));
        written.size += n;
        if (!window_.write(buffer_.data(), n)) return failWrite();
    }
    written.crc = crc;
    written.compressedSize = written.size;
    return rewriteHeader(entry, written);
}

bool ArchiveWriter::rewriteHeader(const ArchiveEntry& entry, const Written& written) {
    const std::uint64_t end = window_.tell();
    window_.seek(written.offset);
    if (!writeHeader(entry, written)) return false;
    window_.seek(end);
    return true;
}

std::uint8_t* ArchiveWriter::putEntryFields(std::uint8_t* at, const Written& written, std::size_t nameSize) const {
    at = put16(at, written.method == ZIP_CM_DEFLATE ? kNeededDeflated : kNeededStored);
    at = put16(at, written.flags);
    at = put16(at, written.method);
    at = put16(at, dosTime_);
    at = put16(at, dosDate_);
    at = put32(at, written.crc);
    at = put32(at, static_cast<std::uint32_t>(written.compressedSize));
    at = put32(at, static_cast<std::uint32_t>(written.size));
    return put16(at, static_cast<std::uint32_t>(nameSize));
}

bool ArchiveWriter::writeHeader(const ArchiveEntry& entry, const Written& written) {
    std::uint8_t header[kLocalHeaderSize];
    std::uint8_t* at = putEntryFields(put32(header, 0x04034b50), written, entry.name.size());
    put16(at, 0);  // no extra fields
    return (window_.write(header, sizeof header) &&
            window_.write(reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size())) ||
           failWrite();
}

bool ArchiveWriter::writeCentralDirectory(const std::vector<ArchiveEntry>& entries) {
    const std::uint64_t start = window_.tell();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Written& written = written_[i];
        const std::string& name = entries[i].name;
        std::uint8_t header[kCentralHeaderSize];
        std::uint8_t* at = putEntryFields(put16(put32(header, 0x02014b50), kMadeBy), written, name.size());
        at = put16(at, 0);  // extra fields
        at = put16(at, 0);  // comment
        at = put16(at, 0);  // disk
        at = put16(at, 0);  // internal attributes
        at = put32(at, kExternalAttributes);
        put32(at, static_cast<std::uint32_t>(written.offset));
        if (!window_.write(header, sizeof header) ||
            !window_.write(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))
            return failWrite();
    }
    const std::uint64_t size = window_.tell() - start;
    std::uint8_t end[kEndRecordSize];
    std::uint8_t* at = put32(end, 0x06054b50);
    at = put32(at, 0);  // this disk, and the one the directory starts on
    at = put16(at, static_cast<std::uint32_t>(entries.size()));
    at = put16(at, static_cast<std::uint32_t>(entries.size()));
    at = put32(at, static_cast<std::uint32_t>(size));
    at = put32(at, static_cast<std::uint32_t>(start));
    put16(at, 0);  // no comment
    return window_.write(end, sizeof end) || failWrite();
}

bool ArchiveWriter::failWrite() {
    zip_error_set(&error_, zip_error_code_zip(&window_.error()), zip_error_code_system(&window_.error()));
    return false;
}

// ---------------------------------------------------------------------------------------------

void writeWithLibzip(int fd, const std::vector<ArchiveEntry>& entries, DeflatePipeline& pipeline, std::time_t time,
                     zip_t* old, const std::string& packagePath) {
    ZipError error;
    zip_source_t* target = makeFileWriteSource(fd, &error.value);
    ZipPtr out(target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error.value) : nullptr);
    if (!out) {
        if (target) zip_source_free(target);
        throw PackageIOError("Could not save package " + packagePath + ": " +
                                 zipErrorText(zip_error_code_zip(&error.value)),
                             systemErrorOf(error.value));
    }
    auto fail = [&]() -> void { failSave(packagePath, *zip_get_error(out.get())); };

    for (const ArchiveEntry& entry : entries) {
        zip_source_t* source = nullptr;
        int method = entry.method;
        switch (entry.data) {
        case ArchiveEntry::Data::Deflated:
            source = pipeline.source(*out, entry.content);
            method = ZIP_CM_DEFLATE;
            break;
        case ArchiveEntry::Data::Stored:
            source = makeSpoolSource(*out, *entry.spool);
            method = ZIP_CM_STORE;
            break;
        case ArchiveEntry::Data::Empty:
            source = zip_source_buffer(out.get(), nullptr, 0, 0);
            break;
        case ArchiveEntry::Data::Copied:
            // The whole entry is copied as it is stored, without expanding it again.
            source = zip_source_zip(out.get(), old, entry.index, 0, 0, -1);
            break;
        }
        if (!source) fail();
        const zip_int64_t added = zip_file_add(out.get(), entry.name.c_str(), source, 0);
        if (added < 0) {
            zip_source_free(source);
            fail();
        }
        const auto index = static_cast<zip_uint64_t>(added);
        // Entries stored with a method other than these two are recompressed by libzip as it can.
        if ((method == ZIP_CM_STORE || method == ZIP_CM_DEFLATE) &&
            zip_set_file_compression(out.get(), index, method, method == ZIP_CM_DEFLATE ? kDeflateLevel : 0) != 0) {
            fail();
        }
        // A copied entry keeps its time; libzip would stamp a new one with the time it writes it.
        if (entry.data != ArchiveEntry::Data::Copied && zip_file_set_mtime(out.get(), index, time, 0) != 0) fail();
    }
    pipeline.start();
    if (zip_close(out.get()) != 0) fail();
    out.release();
}

}  // namespace detail
}  // namespace model
}  // namespace opc
