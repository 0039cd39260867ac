// Packs a small folder tree into a new package, reopens the package, lists its entries,
// extracts them with their attributes into a new folder and compares the two trees.
//
//   qxservices_example [work-folder]
//
// The work folder (a new temporary folder when none is given) receives sample/, the tree
// that is packed, sample.opc, the package, and extracted/, what comes out of it. The exit
// code is 0 when the trees match, 1 when they differ and 2 when something failed.

#include <opc/Exception.h>
#include <opc/Perms.h>
#include <opc/model/Package.h>
#include <opc/qxservices/FileSystemEntry.h>
#include <opc/qxservices/FileSystemManager.h>
#include <opc/qxservices/RestoreMode.h>
#include <qf/i18n/Codecvt.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using opc::qxservices::FileSystemEntry;
using opc::qxservices::FileSystemManager;

// Native paths are bytes in the user's encoding; package paths are UTF-16.
std::u16string toPackageText(const std::string& native) {
    return qf::i18n::codecvt_string_to_ustring("", false).convert(native.data(), native.size());
}

std::string toNativeText(const std::u16string& text) {
    const qf::i18n::codecvt_ustring_to_string converter("", true);
    std::string out(converter.length(text.data(), text.size()), '\0');
    out.resize(converter.convert(&out[0], out.size(), text.data(), text.size()));
    return out;
}

void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + path);
}

// The sample: text in the user's encoding, a binary file, an empty folder and a relative link.
void createSample(const std::string& root) {
    makeFolder(root);
    makeFolder(root + "/docs");
    makeFolder(root + "/data");
    makeFolder(root + "/empty");
    writeFile(root + "/docs/readme.txt", toNativeText(u"Caf\u00E9 cr\u00E8me, na\u00EFve fa\u00E7ade.\n"), 0644);
    writeFile(root + "/docs/notes.txt", toNativeText(u"Second line of text \u00B1 1\n"), 0600);
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    writeFile(root + "/data/blob.bin", binary, 0755);
    if (::symlink("readme.txt", (root + "/docs/latest").c_str()) != 0)
        throw std::runtime_error("cannot create the link docs/latest");
}

// What stands on disk at one path below a root, links not followed.
struct DiskEntry {
    char kind = '?';  // 'd' folder, 'f' file, 'l' link
    mode_t permissions = 0;
    long long seconds = 0;
    std::string linkTarget;
    bool empty = true;  // for folders: nothing below
};

// Every path below root ("/docs/readme.txt") with what stands there.
void scan(const std::string& root, const std::string& relative, std::map<std::string, DiskEntry>& entries) {
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) throw std::runtime_error("cannot read " + root + relative);
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    if (!relative.empty()) entries[relative].empty = names.empty();
    for (const std::string& name : names) {
        const std::string path = relative + "/" + name;
        struct stat status;
        if (::lstat((root + path).c_str(), &status) != 0) throw std::runtime_error("cannot stat " + root + path);
        DiskEntry& entry = entries[path];
        entry.permissions = status.st_mode & 07777;
        entry.seconds = static_cast<long long>(status.st_mtime);
        if (S_ISLNK(status.st_mode)) {
            entry.kind = 'l';
            char target[4096];
            const ssize_t length = ::readlink((root + path).c_str(), target, sizeof target);
            if (length >= 0) entry.linkTarget.assign(target, static_cast<std::size_t>(length));
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = 'd';
            scan(root, path, entries);
        } else {
            entry.kind = 'f';
        }
    }
}

void pack(const std::string& sample, const std::string& packagePath) {
    std::map<std::string, DiskEntry> entries;
    scan(sample, "", entries);
    const std::unique_ptr<opc::model::Package> package = opc::model::Package::create(packagePath);
    {
        FileSystemManager manager(*package);
        for (const auto& item : entries) {
            const std::u16string path = toPackageText(item.first);
            switch (item.second.kind) {
                case 'f':
                    manager.addFile(toPackageText(sample + item.first), path);
                    break;
                case 'l':
                    manager.createLink(path, toPackageText(item.second.linkTarget));
                    break;
                case 'd':
                    // Folders with entries come from their entries' paths.
                    if (item.second.empty) manager.createFolder(path);
                    break;
            }
        }
        package->save();
    }
    std::cout << "Packed " << entries.size() << " entries of " << sample << " into " << packagePath << "\n";
}

std::string describePermissions(const FileSystemEntry& entry) {
    if (entry.getPermissions() == FileSystemEntry::getUnknownPermissions()) return "-";
    std::ostringstream text;
    text << '0' << std::oct << (entry.getPermissions() & opc::Perms::perms_mask);
    return text.str();
}

std::string describeTime(const FileSystemEntry& entry) {
    if (entry.getLastModifiedTime() == FileSystemEntry::getUnknownTime()) return "-";
    return boost::posix_time::to_iso_extended_string(entry.getLastModifiedTime());
}

void list(FileSystemManager& manager, const FileSystemEntry& folder) {
    for (const FileSystemEntry& entry : manager.getChildren(folder)) {
        const char* kind = entry.isFolder() ? "folder" : entry.isFile() ? "file" : "link";
        std::cout << "  " << std::left << std::setw(7) << kind << std::setw(6) << describePermissions(entry)
                  << std::setw(28) << describeTime(entry) << toNativeText(entry.getPathName());
        if (entry.isLink()) std::cout << " -> " << toNativeText(manager.getLinkTarget(entry));
        std::cout << "\n";
        if (entry.isFolder()) list(manager, entry);
    }
}

void listAndExtract(const std::string& packagePath, const std::string& destination) {
    const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(packagePath, true);
    FileSystemManager manager(*package);
    std::cout << "Entries of " << packagePath << " (manifest version " << toNativeText(manager.getVersion())
              << ", made on " << toNativeText(manager.getCreatedByPlatform()) << "):\n";
    list(manager, manager.getRoot());
    manager.extractAll(toPackageText(destination), opc::qxservices::RestoreMode::ContentAndAttributes);
    std::cout << "Extracted into " << destination << "\n";
}

// The differences between the packed and the extracted tree: kinds, file bytes, link
// targets, and the permissions and times of files (folders and links keep none).
std::vector<std::string> compare(const std::string& original, const std::string& extracted) {
    std::map<std::string, DiskEntry> left, right;
    scan(original, "", left);
    scan(extracted, "", right);
    std::vector<std::string> differences;
    for (const auto& item : left) {
        const auto other = right.find(item.first);
        if (other == right.end()) {
            differences.push_back(item.first + ": missing");
            continue;
        }
        const DiskEntry& a = item.second;
        const DiskEntry& b = other->second;
        if (a.kind != b.kind) {
            differences.push_back(item.first + ": different kind");
        } else if (a.kind == 'l' && a.linkTarget != b.linkTarget) {
            differences.push_back(item.first + ": link target " + b.linkTarget + " instead of " + a.linkTarget);
        } else if (a.kind == 'f') {
            if (readFile(original + item.first) != readFile(extracted + item.first))
                differences.push_back(item.first + ": different content");
            if (a.permissions != b.permissions) differences.push_back(item.first + ": different permissions");
            if (a.seconds != b.seconds) differences.push_back(item.first + ": different time");
        }
    }
    for (const auto& item : right)
        if (left.count(item.first) == 0) differences.push_back(item.first + ": not in the original");
    return differences;
}

std::string makeWorkFolder(int argc, char** argv) {
    if (argc > 1) {
        const std::string folder = argv[1];
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0) makeFolder(folder);
        return folder;
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qxservices-example-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string work = makeWorkFolder(argc, argv);
        const std::string sample = work + "/sample";
        const std::string packagePath = work + "/sample.opc";
        const std::string extracted = work + "/extracted";
        createSample(sample);
        pack(sample, packagePath);
        listAndExtract(packagePath, extracted);
        const std::vector<std::string> differences = compare(sample, extracted);
        if (differences.empty()) {
            std::cout << "The extracted tree matches the original.\n";
            return 0;
        }
        std::cout << "The extracted tree differs from the original:\n";
        for (const std::string& difference : differences) std::cout << "  " << difference << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "qxservices_example: " << error.what() << "\n";
        return 2;
    }
}
