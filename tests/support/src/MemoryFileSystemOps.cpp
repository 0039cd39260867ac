/*
 * Keeps a small POSIX-like file system in memory for tests. Entries sit in one map from resolved
 * path to Node, and operations reach them through Impl::lookup(), which walks a path component by
 * component and follows links; existing() and create() build on it. Failures come back as errno
 * values in ec, and success leaves ec as it was, so callers must start with a clear one. File
 * bytes are held by shared pointer, which lets output streams outlive the file system.
 */
#include <qxtest/MemoryFileSystemOps.h>

#include <opc/Text.h>
#include <opc/Time.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cerrno>
#include <deque>
#include <map>
#include <sstream>
#include <streambuf>

namespace qxtest {
namespace {

using boost::system::error_code;

enum class Kind { File, Folder, Link };

struct Node {
    Kind kind;
    std::shared_ptr<std::string> content;  // files
    std::u16string target;                 // links
    unsigned int perms;
    boost::posix_time::ptime time;
};

// The key of an entry, and the entry when there is one. A missing final component whose
// parent folder exists gives a key and no node.
struct Lookup {
    bool ok = false;
    std::u16string key;
    // Points into the map. std::map does not move its entries when others are added, so the
    // pointer survives later insertions.
    Node* node = nullptr;
};

void fail(error_code& ec, int value) { ec.assign(value, boost::system::system_category()); }

// The same strict check the local accessor makes before it touches the disk.
bool convertible(const std::u16string& path) {
    std::string native;
    return opc::toNativePath(path, native);
}

// Drops empty components and ".", so "/a/./b//" gives a, b. It keeps "..", because its meaning
// depends on links that lookup() has yet to resolve. The slash added in the loop ends the last
// component.
std::deque<std::u16string> split(const std::u16string& path) {
    std::deque<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path + u"/") {
        if (c != u'/') {
            part.push_back(c);
            continue;
        }
        if (!part.empty() && part != u".") parts.push_back(part);
        part.clear();
    }
    return parts;
}

// The root key already ends in a slash; adding another would give "//a", which matches no key.
std::u16string childKey(const std::u16string& key, const std::u16string& name) {
    return key == u"/" ? u"/" + name : key + u"/" + name;
}

// Writes straight into a file's shared content.
class ContentBuf : public std::streambuf {
public:
    explicit ContentBuf(std::shared_ptr<std::string> content) : content_(std::move(content)) {}

protected:
    // There is no put area, so written bytes show up in fileContent() at once, without a flush.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) content_->push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        content_->append(data, static_cast<std::size_t>(count));
        return count;
    }

private:
    std::shared_ptr<std::string> content_;
};

struct ContentBufHolder {
    explicit ContentBufHolder(std::shared_ptr<std::string> content) : buf(std::move(content)) {}
    ContentBuf buf;
};

class ContentStream : private ContentBufHolder, public std::ostream {
public:
    explicit ContentStream(std::shared_ptr<std::string> content)
        : ContentBufHolder(std::move(content)), std::ostream(&buf) {}
};

}  // namespace

struct MemoryFileSystemOps::Impl {
    // Keys are absolute, with no ".", ".." or trailing slash, and their parent part is free of
    // links, so an entry is found under one key.
    std::map<std::u16string, Node> nodes;
    unsigned int umask = 022;
    opc::LocalFileSystemOps local;  // for the pure path operations, so both agree

    // lookup() starts at "/" and uses that entry without a null check, so the root must exist from
    // the beginning.
    Impl() { nodes[u"/"] = Node{Kind::Folder, nullptr, {}, 0755, opc::getCurrentTime()}; }

    Node* find(const std::u16string& key) {
        const auto it = nodes.find(key);
        return it == nodes.end() ? nullptr : &it->second;
    }

    // Resolves links on the way like the kernel (at most 40), the final one only when asked.
    Lookup lookup(const std::u16string& path, bool followFinal, error_code& ec) {
        Lookup result;
        if (!convertible(path)) {
            fail(ec, EINVAL);
            return result;
        }
        if (path.empty()) {
            fail(ec, ENOENT);
            return result;
        }
        std::deque<std::u16string> parts = split(path);
        std::u16string current = u"/";
        int links = 0;
        while (!parts.empty()) {
            // current is the key of an existing entry, so find() does not give null here. A file
            // in the middle, as in "/f/x", ends with ENOTDIR.
            if (find(current)->kind != Kind::Folder) {
                fail(ec, ENOTDIR);
                return result;
            }
            const std::u16string part = parts.front();
            parts.pop_front();
            if (part == u"..") {
                // At the root, ".." stays there. Otherwise the last component is cut: "/a/b"
                // becomes "/a", and "/a" keeps its slash and becomes "/".
                if (current != u"/") {
                    const std::size_t slash = current.rfind(u'/');
                    current.erase(slash == 0 ? 1 : slash);
                }
                continue;
            }
            const std::u16string next = childKey(current, part);
            Node* node = find(next);
            if (!node) {
                // A missing name in the middle of a path is an error; at the end it is returned as
                // a free key that create() can fill.
                if (!parts.empty()) {
                    fail(ec, ENOENT);
                    return result;
                }
                result.ok = true;
                result.key = next;
                return result;
            }
            if (node->kind == Kind::Link && (!parts.empty() || followFinal)) {
                // Counted over the whole walk: 40 links are followed and the next one fails, which
                // also ends a link that points at itself.
                if (++links > 40) {
                    fail(ec, ELOOP);
                    return result;
                }
                // An empty target has no components, so without this check the link would resolve
                // to the folder that holds it.
                if (node->target.empty()) {
                    fail(ec, ENOENT);
                    return result;
                }
                std::deque<std::u16string> targetParts = split(node->target);
                // The target's components go in front of the rest. With /data/rel pointing to
                // "real" and "file" left, the walk goes on from /data with real, file; an absolute
                // target restarts at the root.
                parts.insert(parts.begin(), targetParts.begin(), targetParts.end());
                if (node->target[0] == u'/') current.assign(1, u'/');
                continue;
            }
            current = next;
        }
        result.ok = true;
        result.key = current;
        result.node = find(current);
        return result;
    }

    // An existing node at path, or nullptr with ec set (ENOENT when there is none).
    Node* existing(const std::u16string& path, bool followFinal, error_code& ec) {
        const Lookup found = lookup(path, followFinal, ec);
        if (found.ok && !found.node) fail(ec, ENOENT);
        return found.node;
    }

    // The final component is not followed, so a link at that name, even a dangling one, counts as
    // taken and gives EEXIST.
    Node* create(const std::u16string& path, Kind kind, error_code& ec) {
        const Lookup found = lookup(path, false, ec);
        if (!found.ok) return nullptr;
        if (found.node) {
            fail(ec, EEXIST);
            return nullptr;
        }
        // With umask 022 a file gets 0666 & ~022 = 0644 and a folder 0777 & ~022 = 0755. Links
        // ignore the umask.
        const unsigned int mode = (kind == Kind::File ? 0666u : 0777u) & ~umask;
        Node& node = nodes[found.key];
        node = Node{kind, kind == Kind::File ? std::make_shared<std::string>() : nullptr, {}, mode,
                    opc::getCurrentTime()};
        if (kind == Kind::Link) node.perms = 0777;
        return &node;
    }

    bool isFolderFollowing(const std::u16string& path) {
        error_code ec;
        const Node* node = existing(path, true, ec);
        return node && node->kind == Kind::Folder;
    }

    // A missing entry is recorded as a non-fatal test failure, so execution goes on and callers
    // still have to handle nullptr.
    Node* nodeForTest(const std::u16string& path) {
        error_code ec;
        Node* node = existing(path, false, ec);
        if (!node) ADD_FAILURE() << "no entry at " << opc::toUDEString(path);
        return node;
    }
};

MemoryFileSystemOps::MemoryFileSystemOps() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as destroying impl_ requires.
MemoryFileSystemOps::~MemoryFileSystemOps() = default;

void MemoryFileSystemOps::setUmask(unsigned int mask) { impl_->umask = mask & 0777; }

boost::shared_ptr<std::istream> MemoryFileSystemOps::createInputStream(const std::u16string& path, unsigned int,
                                                                       error_code& ec) {
    const Node* node = impl_->existing(path, true, ec);
    if (!node) return {};
    if (node->kind == Kind::Folder) {
        fail(ec, EISDIR);
        return {};
    }
    // The string stream copies the bytes, so later writes to the file do not show. Links were
    // followed above, so the node is a file and has content.
    return boost::make_shared<std::istringstream>(*node->content, std::ios_base::in | std::ios_base::binary);
}

boost::shared_ptr<std::ostream> MemoryFileSystemOps::createOutputStream(const std::u16string& path, unsigned int,
                                                                        error_code& ec) {
    // A link as the final component is refused with ELOOP, as open() does with O_NOFOLLOW; links
    // earlier in the path are followed.
    const Lookup found = impl_->lookup(path, false, ec);
    if (!found.ok) return {};
    Node* node = found.node;
    if (!node) {
        node = impl_->create(path, Kind::File, ec);
        if (!node) return {};
    } else if (node->kind == Kind::Link) {
        fail(ec, ELOOP);
        return {};
    } else if (node->kind == Kind::Folder) {
        fail(ec, EISDIR);
        return {};
    } else {
        // Emptied in place rather than replaced, so streams already open on the file keep sharing
        // its content. The permissions stay as they were.
        node->content->clear();
        node->time = opc::getCurrentTime();
    }
    return boost::make_shared<ContentStream>(node->content);
}

std::u16string MemoryFileSystemOps::getExtension(const std::u16string& path) { return impl_->local.getExtension(path); }

opc::Perms::Perms_tag MemoryFileSystemOps::getPermissions(const std::u16string& path, error_code& ec) {
    const Node* node = impl_->existing(path, true, ec);
    return node ? static_cast<opc::Perms::Perms_tag>(node->perms) : opc::Perms::perms_not_known;
}

boost::posix_time::ptime MemoryFileSystemOps::getLastModifiedTime(const std::u16string& path, error_code& ec) {
    const Node* node = impl_->existing(path, true, ec);
    return node ? node->time : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

void MemoryFileSystemOps::setPermissions(const std::u16string& path, opc::Perms::Perms_tag perms, error_code& ec) {
    if ((perms & ~opc::Perms::perms_mask) != 0) {
        fail(ec, EINVAL);
        return;
    }
    Node* node = impl_->existing(path, false, ec);
    if (!node) return;
    if (node->kind == Kind::Link) {
        fail(ec, ELOOP);
        return;
    }
    node->perms = perms;
}

void MemoryFileSystemOps::setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                                              error_code& ec) {
    if (time.is_special()) {
        fail(ec, EINVAL);
        return;
    }
    // Changes the time of a link itself, whereas getLastModifiedTime() follows the link and reads
    // its target's.
    Node* node = impl_->existing(path, false, ec);
    if (node) node->time = time;
}

bool MemoryFileSystemOps::exists(const std::u16string& path, error_code& ec) {
    error_code lookupError;
    const Lookup found = impl_->lookup(path, false, lookupError);
    // ENOENT and ENOTDIR just mean that nothing is there and give false without an error; others,
    // such as ELOOP, are passed on. A dangling link counts as existing.
    if (lookupError && lookupError.value() != ENOENT && lookupError.value() != ENOTDIR) ec = lookupError;
    return found.node != nullptr;
}

bool MemoryFileSystemOps::isFolder(const std::u16string& path, error_code& ec) {
    error_code lookupError;
    const Lookup found = impl_->lookup(path, false, lookupError);
    if (lookupError && lookupError.value() != ENOENT && lookupError.value() != ENOTDIR) ec = lookupError;
    return found.node != nullptr && found.node->kind == Kind::Folder;
}

void MemoryFileSystemOps::createFolder(const std::u16string& path, error_code& ec) {
    impl_->create(path, Kind::Folder, ec);
}

void MemoryFileSystemOps::createFolders(const std::u16string& path, error_code& ec) {
    if (!convertible(path)) {
        fail(ec, EINVAL);
        return;
    }
    if (path.empty()) {
        fail(ec, ENOENT);
        return;
    }
    // The prefixes that end a component, outermost first, as the local accessor walks them.
    std::size_t end = 0;
    // For "/a/b" the prefixes are "/a" and then, once find() returns npos, the whole path.
    // Searching from end + 1 skips a leading slash.
    while (end != std::u16string::npos) {
        end = path.find(u'/', end + 1);
        const std::u16string prefix = path.substr(0, end);
        // Passes over repeated or trailing slashes and folders already there, also through links.
        // A file in the way makes create() fail with EEXIST; folders made before that remain.
        if (prefix.empty() || prefix.back() == u'/' || impl_->isFolderFollowing(prefix)) continue;
        error_code step;
        if (impl_->create(prefix, Kind::Folder, step)) continue;
        ec = step;
        return;
    }
}

void MemoryFileSystemOps::createSymlink(const std::u16string& target, const std::u16string& link, error_code& ec) {
    if (!convertible(target)) {
        fail(ec, EINVAL);
        return;
    }
    if (target.empty()) {
        fail(ec, ENOENT);
        return;
    }
    // The target was checked first, so a refused one leaves no entry behind. It is not looked up,
    // so a link may point at a missing name.
    Node* node = impl_->create(link, Kind::Link, ec);
    if (node) node->target = target;
}

std::u16string MemoryFileSystemOps::appendPath(const std::u16string& root, const std::u16string& path) {
    return impl_->local.appendPath(root, path);
}

std::u16string MemoryFileSystemOps::getParentPath(const std::u16string& path) {
    return impl_->local.getParentPath(path);
}

void MemoryFileSystemOps::addFile(const std::u16string& path, const std::string& bytes) {
    error_code ec;
    // Uses the public operations, so missing parents are made, an existing file is emptied first
    // and the umask applies.
    const std::u16string parent = getParentPath(path);
    if (!parent.empty()) createFolders(parent, ec);
    const auto out = createOutputStream(path, std::ios_base::out | std::ios_base::binary, ec);
    if (!out) {
        ADD_FAILURE() << "cannot add " << opc::toUDEString(path) << ": " << ec.message();
        return;
    }
    *out << bytes;
}

// Links are not followed, so a link to a file also counts as "not a file" and fails the test.
std::string MemoryFileSystemOps::fileContent(const std::u16string& path) {
    const Node* node = impl_->nodeForTest(path);
    if (!node) return {};
    if (node->kind != Kind::File) {
        ADD_FAILURE() << opc::toUDEString(path) << " is not a file";
        return {};
    }
    return *node->content;
}

bool MemoryFileSystemOps::isFile(const std::u16string& path) {
    error_code ec;
    const Node* node = impl_->existing(path, false, ec);
    return node && node->kind == Kind::File;
}

bool MemoryFileSystemOps::isFolder(const std::u16string& path) {
    error_code ec;
    const Node* node = impl_->existing(path, false, ec);
    return node && node->kind == Kind::Folder;
}

bool MemoryFileSystemOps::isLink(const std::u16string& path) {
    error_code ec;
    const Node* node = impl_->existing(path, false, ec);
    return node && node->kind == Kind::Link;
}

// Gives the target as createSymlink() stored it, unresolved. An empty result comes with a recorded
// test failure.
std::u16string MemoryFileSystemOps::linkTarget(const std::u16string& path) {
    const Node* node = impl_->nodeForTest(path);
    if (!node || node->kind != Kind::Link) {
        if (node) ADD_FAILURE() << opc::toUDEString(path) << " is not a link";
        return {};
    }
    return node->target;
}

}  // namespace qxtest
