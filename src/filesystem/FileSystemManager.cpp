/*
 * Answers questions about the tree of files, folders and links stored in a package, and opens the
 * content of its files. The tree is filled on demand: queries by path first call ensureLoaded(),
 * then check that the path exists, then read tree_. Results are handed out as FileSystemEntry
 * values. For content, an entry's content name leads to the package part that holds a file's
 * bytes, or gives the target of a link.
 */
#include <opc/qxservices/FileSystemManager.h>

#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/PartContentSource.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include "filesystem/FileSystemManagerText.h"

namespace opc {
namespace qxservices {

// Source and destination both use the manager's own localOps_. Neither constructor calls load()
// itself; the tree starts out empty.
FileSystemManager::FileSystemManager(opc::model::Package& package)
    : opc::model::DataManager(package, false),
      sourceOps_(localOps_),
      destinationOps_(localOps_),
      tree_(std::make_unique<FileSystemTree>()),
      serializer_(std::make_unique<FileSystemSerializer>()) {}

FileSystemManager::FileSystemManager(opc::model::Package& package, opc::FileSystemOps& source,
                                     opc::FileSystemOps& destination)
    : opc::model::DataManager(package, false),
      sourceOps_(source),
      destinationOps_(destination),
      tree_(std::make_unique<FileSystemTree>()),
      serializer_(std::make_unique<FileSystemSerializer>()) {}

// Defined here because unique_ptr can only delete a complete type, and the headers included above
// supply both the tree and the serializer.
FileSystemManager::~FileSystemManager() = default;

// Loads the tree, then finishes the conversion of a V1 manifest if the load left one pending. It
// is const so that plain queries can trigger it.
void FileSystemManager::ensureLoaded() const {
    load();
    if (!pendingV1Cleanup_) return;
    if (!saveV1Manifest_) cleanupOldPartsAndRelationships();
    // The manifest that is loaded next must not name link-target parts that the conversion
    // deleted, whether or not the V1 manifest is kept.
    if (deletedV1LinkParts_) markAsDirty();
    // Cleared last: if the cleanup throws, the flag stays set and the next query tries again.
    pendingV1Cleanup_ = false;
}

// Needs a loaded tree, so callers run ensureLoaded() first; otherwise an existing path could be
// reported as missing.
void FileSystemManager::throwIfNotFound(const std::u16string& path) const {
    if (!tree_->exists(path)) throw FileSystemEntryNotFound("File system entry does not exist: " + opc::toUDEString(path));
}

// The entry keeps its own copy of the node, so it holds no reference into the tree.
FileSystemEntry FileSystemManager::makeEntry(const FileSystemNode& node) const { return FileSystemEntry(node); }

std::u16string FileSystemManager::getCreatedByPlatform() const {
    ensureLoaded();
    return tree_->getCreatedByPlatform();
}

std::u16string FileSystemManager::getCreatedByEncoding() const {
    ensureLoaded();
    return tree_->getCreatedByEncoding();
}

std::u16string FileSystemManager::getVersion() const {
    ensureLoaded();
    return tree_->getVersion();
}

// Goes through getEntry(), so it loads the tree as well, and throws if the tree has no root.
FileSystemEntry FileSystemManager::getRoot() const { return getEntry(FileSystemEntry::getRootName()); }

FileSystemEntry FileSystemManager::getEntry(const std::u16string& path) const {
    ensureLoaded();
    throwIfNotFound(path);
    return makeEntry(tree_->getNode(path));
}

// The one query by path that answers false for an unknown path; the others throw
// FileSystemEntryNotFound.
bool FileSystemManager::hasEntry(const std::u16string& path) const {
    ensureLoaded();
    return tree_->exists(path);
}

bool FileSystemManager::hasParent(const std::u16string& path) const {
    ensureLoaded();
    throwIfNotFound(path);
    return hasParentInternal(path);
}

FileSystemEntry FileSystemManager::getParent(const std::u16string& path) const {
    ensureLoaded();
    throwIfNotFound(path);
    return getParentInternal(path);
}

bool FileSystemManager::hasChildren(const std::u16string& path) const {
    ensureLoaded();
    throwIfNotFound(path);
    return hasChildrenInternal(path);
}

std::vector<FileSystemEntry> FileSystemManager::getChildren(const std::u16string& path) const {
    ensureLoaded();
    throwIfNotFound(path);
    return getChildrenInternal(path);
}

// The overloads that take an entry hand its path straight to the tree, without the load and the
// existence check of the path overloads.
bool FileSystemManager::hasParent(const FileSystemEntry& entry) const { return hasParentInternal(entry.getPathName()); }

FileSystemEntry FileSystemManager::getParent(const FileSystemEntry& entry) const {
    return getParentInternal(entry.getPathName());
}

bool FileSystemManager::hasChildren(const FileSystemEntry& entry) const {
    return hasChildrenInternal(entry.getPathName());
}

std::vector<FileSystemEntry> FileSystemManager::getChildren(const FileSystemEntry& entry) const {
    return getChildrenInternal(entry.getPathName());
}

bool FileSystemManager::hasParentInternal(const std::u16string& path) const { return tree_->hasParent(path); }

// A missing parent is an exception here, so callers that may hold a top entry should ask
// hasParent() first.
FileSystemEntry FileSystemManager::getParentInternal(const std::u16string& path) const {
    if (!tree_->hasParent(path)) throw FileSystemEntryHasNoParent("File system entry has no parent");
    return makeEntry(tree_->getParent(path));
}

bool FileSystemManager::hasChildrenInternal(const std::u16string& path) const { return tree_->hasChildren(path); }

std::vector<FileSystemEntry> FileSystemManager::getChildrenInternal(const std::u16string& path) const {
    const std::vector<FileSystemNode> nodes = tree_->getChildren(path);
    std::vector<FileSystemEntry> entries;
    entries.reserve(nodes.size());
    for (const FileSystemNode& node : nodes) entries.push_back(makeEntry(node));
    return entries;
}

// Gives the file's bytes as stored when raw is true or when the part's content type does not
// declare UTF-8. Otherwise the source is wrapped in a transform, which takes ownership of it.
std::unique_ptr<IContentSource> FileSystemManager::getFileContentSource(const FileSystemEntry& entry, bool raw) {
    ensureLoaded();
    if (!entry.isFile()) throw FileSystemEntryMustBeFile("File system entry must be a file");
    std::unique_ptr<IContentSource> source = std::make_unique<PartContentSource>(
        getPackage().getPart(opc::model::PartName(entry.getContentName())));
    if (raw) return source;
    if (!detail::declaresUTF8(source->getContentType())) return source;
    return std::make_unique<UTF8ToUDETransform>(std::move(source));
}

// Writes go directly to the part's stream. No transform is put in between, in contrast to reading
// with raw set to false.
opc::OutputStream& FileSystemManager::getFileOutputStream(const FileSystemEntry& entry) {
    ensureLoaded();
    if (!entry.isFile()) throw FileSystemEntryMustBeFile("File system entry must be a file");
    return getPackage().getPart(opc::model::PartName(entry.getContentName())).getOutputStream();
}

std::u16string FileSystemManager::getLinkTarget(const FileSystemEntry& entry) const {
    ensureLoaded();
    if (!entry.isLink()) throw FileSystemEntryMustBeLink("File system entry must be a symbolic link");
    // For a link the content name is the target itself and not the name of a part.
    return entry.getContentName();
}

}  // namespace qxservices
}  // namespace opc
