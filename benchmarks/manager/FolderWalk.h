#pragma once

// A folder tree on disk, walked in name order without following links.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxbench {

enum class Kind { File, Folder, EmptyFolder, Link };

/// Calls visit(relative path "/a/b", kind) for every entry below root, parents first.
inline void walk(const std::string& root, const std::function<void(const std::string&, Kind)>& visit,
                 const std::string& relative = "") {
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) throw std::runtime_error("cannot read " + root + relative);
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = relative + "/" + name;
        struct stat status;
        if (::lstat((root + path).c_str(), &status) != 0) throw std::runtime_error("cannot stat " + root + path);
        if (S_ISLNK(status.st_mode)) {
            visit(path, Kind::Link);
        } else if (S_ISDIR(status.st_mode)) {
            DIR* inner = ::opendir((root + path).c_str());
            int count = 0;
            while (inner != nullptr && ::readdir(inner) != nullptr) ++count;
            if (inner != nullptr) ::closedir(inner);
            visit(path, count <= 2 ? Kind::EmptyFolder : Kind::Folder);
            walk(root, visit, path);
        } else {
            visit(path, Kind::File);
        }
    }
}

}  // namespace qxbench
