#pragma once

// A folder tree on disk, walked in name order without following links.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxbench {

enum class Kind { File, Folder, EmptyFolder, Link };

/// The names in one folder, sorted, without "." and "..".
inline std::vector<std::string> sortedNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw std::runtime_error("cannot read " + folder);
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

using Visitor = std::function<void(const std::string&, Kind)>;

// Visits the named entries of the folder at root + relative, and below them.
inline void walkNames(const std::string& root, const Visitor& visit, const std::string& relative,
                      const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string path = relative + "/" + name;
        struct stat status;
        if (::lstat((root + path).c_str(), &status) != 0) throw std::runtime_error("cannot stat " + root + path);
        if (S_ISLNK(status.st_mode)) {
            visit(path, Kind::Link);
        } else if (S_ISDIR(status.st_mode)) {
            const std::vector<std::string> children = sortedNames(root + path);
            visit(path, children.empty() ? Kind::EmptyFolder : Kind::Folder);
            walkNames(root, visit, path, children);
        } else {
            visit(path, Kind::File);
        }
    }
}

/// Calls visit(relative path "/a/b", kind) for every entry below root, parents first.
inline void walk(const std::string& root, const Visitor& visit) { walkNames(root, visit, "", sortedNames(root)); }

}  // namespace qxbench
