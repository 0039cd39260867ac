#pragma once

#include <set>
#include <string>

namespace qxtest {

/// A fresh folder under the system's temporary folder, removed with everything in it (links
/// are removed, never followed) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + relative
    std::string file(const std::string& relative) const;
    std::u16string u16(const std::string& relative = "") const;

private:
    std::string path_;
};

/// Writes bytes to a file, creating or truncating it; fails the test on error.
void writeFile(const std::string& path, const std::string& bytes);
/// Reads a whole file; fails the test on error.
std::string readFile(const std::string& path);
/// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::set<std::string> folderEntries(const std::string& folder);

}  // namespace qxtest
