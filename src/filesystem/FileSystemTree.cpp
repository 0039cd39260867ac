#include <opc/qxservices/FileSystemTree.h>

#include "filesystem/ManifestText.h"

#include <opc/Exception.h>
#include <opc/Text.h>

#include <qf/i18n/QxLocale.h>

#include <boost/variant/get.hpp>

#include <iterator>
#include <string_view>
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

constexpr char16_t kSlash = u'/';

bool isAbsolute(std::u16string_view path) { return !path.empty() && path.front() == kSlash; }

// The parent path as opc::detail::getParentPath gives it, as a view into path: empty for the
// root and for a text without a slash, "/" for a single component.
std::u16string_view parentOf(std::u16string_view path) {
    if (path.size() == 1 && path.front() == kSlash) return {};
    const std::size_t slash = path.rfind(kSlash);
    if (slash == std::u16string_view::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

FileSystemTree::FileSystemTree()
    : createdByPlatform_(kCurrentPlatform), createdByEncoding_(getCurrentEncoding()), version_(kCurrentVersion) {
    lastInserted_ = records_.emplace(makeRootNode()).first;
}

FileSystemTree::~FileSystemTree() = default;
FileSystemTree::FileSystemTree(FileSystemTree&&) noexcept = default;

FileSystemTree::FileSystemTree(const FileSystemTree& other)
    : createdByPlatform_(other.createdByPlatform_),
      createdByEncoding_(other.createdByEncoding_),
      version_(other.version_),
      records_(other.records_) {
    // The copied records still point into the other tree: point them at their own copies.
    for (const Record& record : records_) {
        if (record.parent) record.parent = find(record.parent->path());
        for (const Record*& child : record.children) child = find(child->path());
    }
    lastInserted_ = records_.find(other.lastInserted_->path());
}

FileSystemTree& FileSystemTree::operator=(const FileSystemTree& other) {
    if (this != &other) *this = FileSystemTree(other);
    return *this;
}
FileSystemTree& FileSystemTree::operator=(FileSystemTree&&) noexcept = default;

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

const FileSystemTree::Record* FileSystemTree::find(std::u16string_view path) const {
    // A path being added mostly sorts after every path in the tree: one comparison says it is new.
    if (!records_.empty() && std::u16string_view(records_.rbegin()->path()) < path) return nullptr;
    const auto found = records_.find(path);
    return found == records_.end() ? nullptr : &*found;
}

const FileSystemTree::Record* FileSystemTree::findNear(std::u16string_view path) const {
    // In a manifest's order the parent of the next path is mostly the last record inserted or
    // one of its ancestors, whose paths only get shorter.
    for (const Record* record = &*lastInserted_; record && record->path().size() >= path.size();
         record = record->parent) {
        if (record->path().size() == path.size() && std::u16string_view(record->path()) == path) return record;
    }
    return find(path);
}

bool FileSystemTree::exists(const std::u16string& path) const { return find(path) != nullptr; }

const FileSystemNode* FileSystemTree::findNode(std::u16string_view path) const {
    // The ancestors of a path being added are mostly those of the path added last.
    const Record* record = findNear(path);
    return record ? &record->node : nullptr;
}

FileSystemNode FileSystemTree::getNode(const std::u16string& path) const {
    const Record* record = find(path);
    if (!record) fail("A node does not exists with the name:", path);
    return record->node;
}

bool FileSystemTree::hasParent(const std::u16string& path) const {
    const Record* record = find(path);
    return record && record->parent;
}

FileSystemNode FileSystemTree::getParent(const std::u16string& path) const {
    const Record* record = find(path);
    if (!record || !record->parent) fail("A node has no parent with the name:", path);
    return record->parent->node;
}

bool FileSystemTree::hasChildren(const std::u16string& path) const {
    const Record* record = find(path);
    return record && !record->children.empty();
}

std::vector<FileSystemNode> FileSystemTree::getChildren(const std::u16string& path) const {
    std::vector<FileSystemNode> result;
    const Record* record = find(path);
    if (!record) return result;
    result.reserve(record->children.size());
    for (const Record* child : record->children) result.push_back(child->node);
    return result;
}

std::vector<FileSystemNode> FileSystemTree::getLeafNodes() const {
    std::vector<FileSystemNode> result;
    visitLeafNodes([&result](const std::u16string&, const FileSystemNode& node) { result.push_back(node); });
    return result;
}

void FileSystemTree::visitLeafNodes(const LeafVisitor& visit) const {
    if (records_.size() == 1) return;
    for (const Record& record : records_)
        if (record.children.empty()) visit(record.path(), record.node);
}

void FileSystemTree::addNode(const FileSystemNode& node) { insertNode(FileSystemNode(node)); }

void FileSystemTree::insertNode(FileSystemNode&& node) {
    const std::u16string& path = node.pathNameRef();
    // Manifests list their paths in order: the next path mostly belongs right after the last
    // one inserted, which two comparisons confirm without a search.
    Records::const_iterator next = std::next(lastInserted_);
    const bool afterLast = lastInserted_->path() < path && (next == records_.end() || path < next->path());
    if (!afterLast) {
        next = records_.lower_bound(path);
        if (next != records_.end() && next->path() == path) fail("A node already exists with the name:", path);
    }
    // A relative path has no chain of parents that reaches the root: refuse it rather than
    // create ancestors without end.
    if (!isAbsolute(path)) fail("A node name must begin with a slash:", path);
    if (path.size() > detail::kMaxTreePathLength) fail("A node name is too long:", path);
    if (detail::countComponents(path) > detail::kMaxTreePathComponents)
        fail("A node name has too many components:", path);

    // Find the missing ancestors, innermost first, before changing anything. A loop rather
    // than recursion: a name may be a thousand components deep.
    std::vector<std::u16string_view> missing;
    std::u16string_view parentPath = parentOf(path);
    const Record* parent = findNear(parentPath);
    while (!parent) {
        // Every step shortens the path and keeps it absolute, so the walk ends at the root.
        if (!isAbsolute(parentPath)) fail("A node name must begin with a slash:", path);
        missing.push_back(parentPath);
        parentPath = parentOf(parentPath);
        parent = findNear(parentPath);
    }

    // Outermost first; each ancestor sorts just before its descendants, so each goes right
    // before the place found for the node.
    for (std::size_t i = missing.size(); i-- > 0;) {
        parent = &insert(FileSystemNode::makeFolder(std::u16string(missing[i]), FileSystemNode::getUnknownPermissions(),
                                                    FileSystemNode::getUnknownTime()),
                         parent, next);
    }
    insert(std::move(node), parent, next);
}

void FileSystemTree::addNodeInternal(const FileSystemNode& node) { addNode(node); }

const FileSystemTree::Record& FileSystemTree::insert(FileSystemNode node, const Record* parent,
                                                    Records::const_iterator hint) {
    lastInserted_ = records_.emplace_hint(hint, std::move(node));
    const Record& record = *lastInserted_;
    record.parent = parent;
    parent->children.push_back(&record);
    return record;
}

void FileSystemTree::replaceNode(const FileSystemNode& node) {
    const Record* record = find(node.pathNameRef());
    if (!record) fail("A node does not exists with the name:", node.getPathName());
    record->node = node;
}

}  // namespace qxservices
}  // namespace opc
