// The yardstick of the manager benchmark: the same folder packed into, and extracted from, a
// ZIP file with libzip alone (deflate at the default level, as the package parts use).
//
//   manager_libzip_yardstick pack <folder> <zip>
//   manager_libzip_yardstick extract <zip> <folder>
//   manager_libzip_yardstick list <zip>              opens the ZIP file and reads every entry's name
//
// Each prints "<seconds> <peak KiB> <entries>".

#include "BenchUsage.h"
#include "FolderWalk.h"

#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Queues entries with libzip and lets zip_close do the reading, compressing and writing. The count
// is of entries walked, so it includes links, for which the ZIP file gets no entry.
unsigned long long pack(const std::string& folder, const std::string& zipPath) {
    int error = 0;
    // ZIP_TRUNCATE drops what an existing file at this path holds, so a repeated run starts from
    // an empty archive.
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + zipPath);
    unsigned long long count = 0;
    qxbench::walk(folder, [&](const std::string& path, qxbench::Kind kind) {
        ++count;
        // ZIP names are relative, so the walk's leading slash goes: "/a/b" becomes "a/b".
        const std::string name = path.substr(1);
        if (kind == qxbench::Kind::File) {
            // 0 and -1 take the file from its start to its end. The data is not read yet, so the
            // file must stay in place until zip_close; once added, the archive owns the source.
            zip_source_t* source = zip_source_file(archive, (folder + path).c_str(), 0, -1);
            const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) throw std::runtime_error("cannot add " + path);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);  // zlib's default level, as the package writes
        } else if (kind != qxbench::Kind::Link) {
            // Serves empty and non-empty folders alike; libzip ends the stored name with a slash,
            // by which extract knows a folder.
            zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        }
    });
    // The file contents are read and deflated here, so an error while reading them surfaces now
    // and not when the file was added.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + zipPath);
    return count;
}

unsigned long long extract(const std::string& zipPath, const std::string& folder) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("cannot open " + zipPath);
    ::mkdir(folder.c_str(), 0777);
    std::vector<char> buffer(1 << 16);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        const std::string path = folder + "/" + name;
        // Parent folders first.
        for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            ::mkdir((folder + "/" + name.substr(0, slash)).c_str(), 0777);
        // The loop above has already made this folder: in "a/b/" it stops at both slashes and
        // creates a, then a/b.
        if (!name.empty() && name.back() == '/') continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) throw std::runtime_error("cannot read " + name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) out.write(buffer.data(), n);
        zip_fclose(file);
        // A stream keeps its failed state, so this one check covers the opening and the writes in
        // the loop.
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    zip_close(archive);
    return static_cast<unsigned long long>(entries);
}

// Reads no file contents: zip_open loads the ZIP directory, and the names come from there.
unsigned long long list(const std::string& zipPath) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("cannot open " + zipPath);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    unsigned long long named = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        if (zip_get_name(archive, static_cast<zip_uint64_t>(i), 0) != nullptr) ++named;
    }
    zip_close(archive);
    return named;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // Without arguments command is empty and matches none of the three, so argv[2] and argv[3] are
    // read only when present.
    if (argc != (command == "list" ? 3 : 4) || (command != "pack" && command != "extract" && command != "list")) {
        std::cerr << "usage: manager_libzip_yardstick pack|extract <from> <to> | list <zip>\n";
        return 2;
    }
    try {
        qxbench::Stopwatch watch;
        const unsigned long long count = command == "pack"      ? pack(argv[2], argv[3])
                                         : command == "extract" ? extract(argv[2], argv[3])
                                                                : list(argv[2]);
        qxbench::report(watch, count);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "manager_libzip_yardstick: " << error.what() << "\n";
        return 1;
    }
}
