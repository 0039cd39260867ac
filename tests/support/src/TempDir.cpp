/*
 * Gives a test its own scratch folder on disk, plus helpers to write, read and list files by path.
 * The constructor creates the folder and the destructor deletes it with its contents, so paths
 * built from the object are useful only while it lives.
 */
#include <qxtest/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qxtest {
namespace {

// Removes a tree without following links. A folder is made accessible first, since a test
// may have taken its permissions away.
void removeTree(const std::string& path) {
    struct stat st;
    // lstat reports a link as itself, so a link to a folder is unlinked below and its target stays
    // untouched.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), 0700);
    // Names are gathered first so the handle is closed before recursing; otherwise each level of
    // depth would hold a descriptor open.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : names) removeTree(path + "/" + name);
    ::rmdir(path.c_str());
}

std::u16string widenAscii(const std::string& text) {
    std::u16string out;
    // Through unsigned char, byte 0xE9 becomes 0x00E9; a signed char would extend it to 0xFFE9.
    for (unsigned char c : text) out.push_back(c);
    return out;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxtest-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the real name only after this call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    removeTree(path_);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

std::u16string TempDir::u16(const std::string& relative) const {
    return widenAscii(relative.empty() ? path_ : file(relative));
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT, unlike ASSERT, is allowed in a function returning a value; after a failed open an
    // empty string is returned.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> folderEntries(const std::string& folder) {
    std::set<std::string> names;
    // A folder that can't be opened gives an empty set, just like an empty one.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

}  // namespace qxtest
