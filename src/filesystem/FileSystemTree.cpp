#include <opc/qxservices/FileSystemTree.h>

#include "filesystem/ManifestText.h"

#include <opc/Exception.h>
#include <opc/Paths.h>
#include <opc/Text.h>

#include <qf/i18n/QxLocale.h>

#include <boost/variant/get.hpp>

#include <iterator>
#include <string>
#include <utility>

namespace opc {
namespace qxservices {
namespace {

#if defined(_WIN64)
constexpr const char16_t kCurrentPlatform[] = u"win64";
#elif defined(_WIN32)
constexpr const char16_t kCurrentPlatform[] = u"win32";
#elif defined(__APPLE__) && defined(__x86_64__)
constexpr const char16_t kCurrentPlatform[] = u"dwn64";
#elif defined(__linux__) && defined(__x86_64__)
constexpr const char16_t kCurrentPlatform[] = u"tux64";
#elif defined(__linux__) && defined(__arm__)
constexpr const char16_t kCurrentPlatform[] = u"linux-arm-32";
#else
#error "No platform identifier for this target"
#endif

constexpr const char16_t kCurrentVersion[] = u"2.0";

[[noreturn]] void fail(const char* message, const std::u16string& path) {
    throw opc::Exception(message + opc::toASCIIString(path));
}

bool isAbsolute(const std::u16string& path) {
    const std::u16string root = FileSystemNode::getRootName();
    return path.compare(0, root.size(), root) == 0;
}

}  // namespace

FileSystemTree::FileSystemTree()
    : createdByPlatform_(kCurrentPlatform), createdByEncoding_(getCurrentEncoding()), version_(kCurrentVersion) {
    nodes_.emplace(FileSystemNode::getRootName(), makeRootNode());
}

FileSystemTree::~FileSystemTree() = default;

std::u16string FileSystemTree::getCurrentPlatform() { return kCurrentPlatform; }

std::u16string FileSystemTree::getCurrentEncoding() {
    return opc::toString(qf::i18n::QxLocale::global().getDefaultEncoding(), true);
}

std::u16string FileSystemTree::getCurrentVersion() { return kCurrentVersion; }

std::u16string FileSystemTree::getCurrentTerminalEncoding() {
    const qf::i18n::QxLocale::OptionValue value =
        qf::i18n::QxLocale::global().getOption(qf::i18n::QxLocale::OptionTerminalEncoding);
    return opc::toString(boost::get<std::string>(value), true);
}

FileSystemNode FileSystemTree::makeRootNode() {
    return FileSystemNode::makeFolder(FileSystemNode::getRootName(), FileSystemNode::getUnknownPermissions(),
                                      FileSystemNode::getUnknownTime());
}

void FileSystemTree::setCreatedByPlatform(const std::u16string& platform) { createdByPlatform_ = platform; }
void FileSystemTree::setCreatedByEncoding(const std::u16string& encoding) { createdByEncoding_ = encoding; }
void FileSystemTree::setVersion(const std::u16string& version) { version_ = version; }
void FileSystemTree::setVersionToCurrent() { version_ = kCurrentVersion; }

bool FileSystemTree::exists(const std::u16string& path) const { return nodes_.count(path) != 0; }

FileSystemNode FileSystemTree::getNode(const std::u16string& path) const {
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) fail("A node does not exists with the name:", path);
    return found->second;
}

bool FileSystemTree::hasParent(const std::u16string& path) const { return parents_.count(path) != 0; }

FileSystemNode FileSystemTree::getParent(const std::u16string& path) const {
    const auto found = parents_.find(path);
    if (found == parents_.end()) fail("A node has no parent with the name:", path);
    return getNode(found->second);
}

bool FileSystemTree::hasChildren(const std::u16string& path) const { return children_.count(path) != 0; }

std::vector<FileSystemNode> FileSystemTree::getChildren(const std::u16string& path) const {
    std::vector<FileSystemNode> result;
    const auto found = children_.find(path);
    if (found == children_.end()) return result;
    result.reserve(found->second.size());
    for (const std::u16string& child : found->second) result.push_back(nodes_.at(child));
    return result;
}

std::vector<FileSystemNode> FileSystemTree::getLeafNodes() const {
    std::vector<FileSystemNode> result;
    // Every key of children_ is a node, so the rest of the nodes are the leaves.
    result.reserve(nodes_.size() - children_.size());
    visitLeafNodes([&result](const std::u16string&, const FileSystemNode& node) { result.push_back(node); });
    return result;
}

void FileSystemTree::visitLeafNodes(const LeafVisitor& visit) const {
    if (nodes_.size() == 1) return;
    // Both maps are ordered alike and every key of children_ is a node, so one joint walk
    // finds the leaves without a lookup per node.
    auto parent = children_.begin();
    for (const auto& entry : nodes_) {
        while (parent != children_.end() && parent->first < entry.first) ++parent;
        if (parent != children_.end() && parent->first == entry.first) continue;
        visit(entry.first, entry.second);
    }
}

void FileSystemTree::addNode(const FileSystemNode& node) {
    const std::u16string path = node.getPathName();
    if (nodes_.count(path) != 0) fail("A node already exists with the name:", path);
    addNodeInternal(node);
}

void FileSystemTree::addNodeInternal(const FileSystemNode& node) {
    const std::u16string path = node.getPathName();
    // A relative path has no chain of parents that reaches the root: refuse it rather than
    // create ancestors without end.
    if (!isAbsolute(path)) fail("A node name must begin with a slash:", path);
    if (path.size() > detail::kMaxTreePathLength) fail("A node name is too long:", path);
    if (detail::countComponents(path) > detail::kMaxTreePathComponents)
        fail("A node name has too many components:", path);

    // Find the missing ancestors, innermost first, before changing anything. A loop rather
    // than recursion: a name may be a thousand components deep.
    std::vector<std::u16string> missing;
    std::u16string child = path;
    std::u16string parent = opc::detail::getParentPath(child);
    while (nodes_.count(parent) == 0) {
        // Every step must shorten the path and stay absolute, or the walk could not end.
        if (!isAbsolute(parent) || parent.size() >= child.size()) fail("A node name must begin with a slash:", path);
        missing.push_back(parent);
        child = parent;
        parent = opc::detail::getParentPath(child);
    }

    // Outermost first. Each ancestor sorts just before its descendants, so the previous
    // insertion is a close hint for the next one in all three maps.
    auto nodeHint = nodes_.end();
    auto parentHint = parents_.end();
    auto childrenHint = children_.end();
    const auto insert = [&](const std::u16string& childPath, const std::u16string& parentPath,
                            const FileSystemNode& childNode) {
        nodeHint = std::next(nodes_.emplace_hint(nodeHint, childPath, childNode));
        parentHint = std::next(parents_.emplace_hint(parentHint, childPath, parentPath));
        childrenHint = children_.try_emplace(childrenHint, parentPath);
        childrenHint->second.push_back(childPath);
        ++childrenHint;
    };
    // missing[i + 1] holds missing[i]; the outermost hangs under the existing parent.
    for (std::size_t i = missing.size(); i-- > 0;) {
        insert(missing[i], i + 1 < missing.size() ? missing[i + 1] : parent,
               FileSystemNode::makeFolder(missing[i], FileSystemNode::getUnknownPermissions(),
                                          FileSystemNode::getUnknownTime()));
    }
    insert(path, missing.empty() ? parent : missing.front(), node);
}

void FileSystemTree::replaceNode(const FileSystemNode& node) {
    const std::u16string path = node.getPathName();
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) fail("A node does not exists with the name:", path);
    found->second = node;
}

}  // namespace qxservices
}  // namespace opc
