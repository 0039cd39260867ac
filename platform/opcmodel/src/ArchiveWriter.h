#pragma once

#include "PackageFile.h"
#include "ZipArchive.h"

#include <zip.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {

class SpooledContent;

/// One entry of the archive a save writes.
struct ArchiveEntry {
    enum class Data {
        Deflated,  // a content of the save's DeflatePipeline
        Stored,    // a spooled content, stored as it is
        Empty,     // no content, stored or deflated as method says
        Copied,    // an entry of the old archive, copied as it is stored
    };
    std::string name;  // UTF-8
    Data data = Data::Empty;
    int method = ZIP_CM_DEFLATE;      // Empty: ZIP_CM_STORE or ZIP_CM_DEFLATE; Copied: as the old entry is stored
    std::size_t content = 0;          // Deflated: the pipeline's number of the content
    SpooledContent* spool = nullptr;  // Stored
    std::uint64_t index = 0;          // Copied: the entry in the old archive
};

/// Switches and counts of the save's two ways of writing an archive, for tests: set the
/// switches while no package saves.
struct ArchiveWriting {
    /// Every archive is written by libzip.
    static bool libzipOnly;
    /// When not 0, the time new entries are stamped with, in place of the time of the save.
    static std::time_t fixedTime;
    /// Archives written by ArchiveWriter so far (packages may save on several threads at once).
    static std::atomic<std::uint64_t> ownArchives;

    /// The time the entries of a save starting now are stamped with.
    static std::time_t now();
};

/// Writes an archive of new entries, in order, byte for byte as writeWithLibzip writes them,
/// without libzip's bookkeeping for each entry: a local header, the data (stored, or the
/// pipeline's deflated pieces as they come, which it must be started for) and, once every
/// entry is written, the central directory and the end record. Writes go through a
/// FileWriteWindow; memory held stays within the pipeline's budget and one buffer.
class ArchiveWriter {
public:
    /// Whether the entries are ones this writes: none copied from the old archive, and no size,
    /// offset or count that could need the ZIP64 records (left to libzip).
    static bool canWrite(const std::vector<ArchiveEntry>& entries, const DeflatePipeline& pipeline);

    /// fd: the save's own new, empty file; time: what every entry is stamped with.
    ArchiveWriter(int fd, DeflatePipeline& pipeline, std::time_t time);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    /// Writes the whole archive; canWrite must hold. Throws PackageIOError as writeWithLibzip
    /// does for the same failure: "Could not save package <packagePath>: " and libzip's text,
    /// with the system's error code.
    void write(const std::vector<ArchiveEntry>& entries, const std::string& packagePath);

private:
    struct Written;
    /// False with error_ set on failure.
    bool writeEntry(const ArchiveEntry& entry);
    bool writeDeflated(const ArchiveEntry& entry, Written& written);
    bool writeStored(const ArchiveEntry& entry, Written& written);
    bool writeHeader(const ArchiveEntry& entry, const Written& written);
    /// The fields the local and the central header share, from the version needed to the
    /// name's length; returns where the next field goes.
    std::uint8_t* putEntryFields(std::uint8_t* at, const Written& written, std::size_t nameSize) const;
    /// Writes the local header again over the first, once the data is written.
    bool rewriteHeader(const ArchiveEntry& entry, const Written& written);
    /// Takes the window's failure as the archive's; false.
    bool failWrite();
    bool writeCentralDirectory(const std::vector<ArchiveEntry>& entries);

    FileWriteWindow window_;
    DeflatePipeline& pipeline_;
    std::uint16_t dosTime_ = 0;
    std::uint16_t dosDate_ = 0;
    std::vector<Written> written_;  // in the order of the entries
    std::vector<std::uint8_t> buffer_;
    zip_error_t error_;
};

/// Writes the archive with libzip: every entry through a libzip source (the pipeline's for
/// the deflated ones), the new ones stamped with time, the copied ones read from old (null
/// when there are none). Throws PackageIOError ("Could not save package <packagePath>: " and
/// libzip's text, with the system's error code).
void writeWithLibzip(int fd, const std::vector<ArchiveEntry>& entries, DeflatePipeline& pipeline, std::time_t time,
                     zip_t* old, const std::string& packagePath);

}  // namespace detail
}  // namespace model
}  // namespace opc
