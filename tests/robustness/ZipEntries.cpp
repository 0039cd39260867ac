/*
 * Reads a ZIP archive fully into memory and writes such a list back through libzip. Both
 * directions hold the archive in a guard, so an exception midway discards it. Reading copies one
 * entry at a time by index; writing only queues sources, and the file is produced when the archive
 * is closed.
 */
#include "ZipEntries.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qxrobust {
namespace {

// Discarding drops pending changes, so a write that throws halfway leaves no partial archive at
// the path.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

}  // namespace

ZipEntries readZipEntries(const std::string& path) {
    int error = 0;
    ArchivePtr archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) throw std::runtime_error("cannot open ZIP " + path);
    ZipEntries entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0)
            throw std::runtime_error("cannot stat ZIP entry");
        // Declared after the archive guard, so each entry is closed before the archive goes, also
        // on a throw.
        FilePtr file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
        if (!file) throw std::runtime_error("cannot open ZIP entry " + std::string(stat.name));
        ZipEntry entry{stat.name, std::string(static_cast<std::size_t>(stat.size), '\0')};
        if (stat.size > 0 &&
            zip_fread(file.get(), &entry.bytes[0], stat.size) != static_cast<zip_int64_t>(stat.size))
            throw std::runtime_error("cannot read ZIP entry " + entry.name);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void writeZipEntries(const std::string& path, const ZipEntries& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create ZIP " + path);
    ArchivePtr guard(archive);
    for (const ZipEntry& entry : entries) {
        // libzip frees the copy with the source once the archive is written; it keeps no
        // buffer for an empty entry, so none is given.
        void* copy = nullptr;
        if (!entry.bytes.empty()) {
            copy = std::malloc(entry.bytes.size());
            if (!copy) throw std::bad_alloc();
            std::memcpy(copy, entry.bytes.data(), entry.bytes.size());
        }
        // A flag of 1 hands the copy to the source; only when no source is made must it be freed
        // here.
        zip_source_t* source = zip_source_buffer(archive, copy, entry.bytes.size(), copy ? 1 : 0);
        if (!source) {
            std::free(copy);
            throw std::runtime_error("cannot make ZIP source");
        }
        // The archive takes over the source only on success; after a refusal, freeing it also
        // frees its copy.
        if (zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(source);
    }
    // A failed close leaves the archive allocated for the guard to discard; a successful one frees
    // it, hence the release.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write ZIP " + path);
    (void)guard.release();
}

}  // namespace qxrobust
