#pragma once

#include <opc/FileSystemOps.h>
#include <opc/OutputStream.h>
#include <opc/Perms.h>
#include <opc/model/ContentType.h>
#include <opc/model/DataManager.h>
#include <opc/model/URI.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/FileSystemEntry.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/RestoreMode.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {
class Package;
}

namespace qxservices {

class FileSystemTree;
class FileSystemSerializer;
class ExtractionDestination;

/// The file tree of one open package: files, folders and symbolic links, each file's bytes in
/// a part of its own under "/fsroot", the whole tree recorded in the file-system manifest part.
///
/// The manager is a data manager of the package model. It reads the manifest on first use (a
/// V1 manifest is converted to the current format, and its parts removed unless
/// setSaveV1Manifest(true) came first) and writes it when the package is saved after a change.
/// A file's part is created and filled at once when the file is added.
///
/// Ownership: the package, and the two accessors given to the second constructor, are
/// borrowed and must outlive the manager. Disk files being added are read through the source
/// accessor; extraction writes through the destination accessor only. Entries handed out are
/// snapshots that stay valid when the tree changes afterwards.
///
/// Paths are UTF-16 and begin with "/". The add operations turn back slashes into slashes and
/// put "/" in front; the queries take paths exactly as given.
///
/// Every operation that reads the tree loads it first, so the exceptions of loading (the
/// package model's, opc::model::InvalidPartContent of the manifest reader,
/// CouldNotConvertFileSystemManifest) can come out of each of them. The operations that take
/// an entry and answer about its relatives do not load.
///
/// Extraction never creates, writes or changes anything outside the destination root: an
/// entry whose path climbs above it, or leads through a symbolic link (one this extraction
/// made, or one already in the destination), fails with CouldNotCreateDestinationParent before
/// anything is created for it. Whether a path already in the destination is a real folder is
/// asked of the destination accessor (opc::FileSystemOps::isFolder).
///
/// Not copyable. A manager and its package are used by one thread at a time; even the const
/// queries may load the manifest.
class QXSERVICES_EXPORT FileSystemManager : public opc::model::DataManager {
public:
    /// Reads and writes disk files through a local accessor of its own. Reads nothing yet.
    explicit FileSystemManager(opc::model::Package& package);
    /// Reads disk files being added through source and extracts through destination.
    FileSystemManager(opc::model::Package& package, opc::FileSystemOps& source, opc::FileSystemOps& destination);
    ~FileSystemManager() override;
    FileSystemManager(const FileSystemManager&) = delete;
    FileSystemManager& operator=(const FileSystemManager&) = delete;

    // Queries. Paths are used exactly as given. Those that take a path throw
    // FileSystemEntryNotFound "File system entry does not exist: <path>" when the tree does
    // not hold it (all but hasEntry and the header getters).

    std::u16string getCreatedByPlatform() const;
    std::u16string getCreatedByEncoding() const;
    std::u16string getVersion() const;
    /// The folder "/".
    FileSystemEntry getRoot() const;
    FileSystemEntry getEntry(const std::u16string& path) const;
    bool hasEntry(const std::u16string& path) const;
    bool hasParent(const std::u16string& path) const;
    /// Throws FileSystemEntryHasNoParent "File system entry has no parent" for the root.
    FileSystemEntry getParent(const std::u16string& path) const;
    bool hasChildren(const std::u16string& path) const;
    /// In the order the children were added; empty for a file, a link or an empty folder.
    std::vector<FileSystemEntry> getChildren(const std::u16string& path) const;

    // The same for an entry; these do not load. An entry whose path this tree does not hold
    // has no parent (FileSystemEntryHasNoParent) and no children.

    bool hasParent(const FileSystemEntry& entry) const;
    FileSystemEntry getParent(const FileSystemEntry& entry) const;
    bool hasChildren(const FileSystemEntry& entry) const;
    std::vector<FileSystemEntry> getChildren(const FileSystemEntry& entry) const;

    // Adding entries. Every add normalises the path (back slashes become slashes, "/" is put
    // in front), then throws FileSystemEntryAlreadyExists "File system entry already exists:
    // <path>" when the tree holds it (the root and implicitly created folders included). Before
    // anything changes, it throws opc::Exception for a path that the tree, a disk or the
    // manifest could not hold faithfully:
    //   "Invalid file system path: <path>"  an empty, "." or ".." component, a character
    //                                       that XML cannot carry, more than 4096 code
    //                                       units or more than 1024 components;
    //   "Parent of file system entry is not a folder: <path>"  a path below a file or a link;
    //   "Invalid link target: <target>"     a target that the manifest cannot carry.
    // Missing parent folders are created, with unknown permissions and time.

    /// Copies a disk file, read through the source accessor, into a new part; text
    /// ("text/plain") is re-encoded from the user's encoding to UTF-8 ("text/plain;
    /// charset=utf-8"), unless it is not valid in that encoding: then it is stored byte for
    /// byte as "text/plain", which reading does not re-encode. Records the file's permissions
    /// and last-modified time. Throws CouldNotOpenFile, CouldNotGetPermissions "Could not get
    /// permissions: <reason>" and CouldNotGetLastModifiedTime "Could not get last modified
    /// time: <reason>". Whatever fails, nothing has changed: a failure while the file is read
    /// or its part written removes the part before the exception leaves, and the entry is
    /// added only once its content is whole.
    FileSystemEntry addFile(const std::u16string& diskPath, const std::u16string& packagePath);
    /// Copies a caller's source (borrowed), with its content type, into a new part.
    /// Permissions 65535 and time not_a_date_time stand for unknown. When reading the source
    /// or writing the part fails, the part is removed and no entry is added, so the tree and
    /// the package are as they were; the source is left where the failure left it.
    FileSystemEntry addFile(IContentSource& source, const std::u16string& packagePath,
                            opc::Perms::Perms_tag permissions, const boost::posix_time::ptime& lastModifiedTime);
    /// A new, empty part with the given content type; write it through getFileOutputStream.
    FileSystemEntry createFile(const std::u16string& packagePath, const opc::model::ContentType& contentType,
                               opc::Perms::Perms_tag permissions, const boost::posix_time::ptime& lastModifiedTime);
    /// A link whose target (back slashes turned into slashes, nothing else) is kept as text.
    FileSystemEntry createLink(const std::u16string& linkPath, const std::u16string& target);
    FileSystemEntry createFolder(const std::u16string& folderPath);

    /// Back slashes become slashes; "/" is put in front unless the path begins with one.
    std::u16string normalizePath(const std::u16string& path) const;
    /// Back slashes become slashes.
    std::u16string normalizeLinkTarget(const std::u16string& target) const;

    // Content access.

    /// A new source over the file's part, owned by the caller; it must not outlive the package.
    /// Unless raw, a part whose content type declares UTF-8 ("encoding", else "charset", equal
    /// to "utf-8" in any case) is re-encoded to the user's encoding. Throws
    /// FileSystemEntryMustBeFile "File system entry must be a file".
    std::unique_ptr<IContentSource> getFileContentSource(const FileSystemEntry& entry, bool raw);
    /// The output stream of the file's part (the package model's); what is written replaces the
    /// content, byte for byte. Throws FileSystemEntryMustBeFile.
    opc::OutputStream& getFileOutputStream(const FileSystemEntry& entry);
    /// Throws FileSystemEntryMustBeLink "File system entry must be a symbolic link".
    std::u16string getLinkTarget(const FileSystemEntry& entry) const;

    // Extraction. The destination root is used as given and created when missing
    // (CouldNotCreateDestinationRoot). Only leaves are extracted, in path order: files, links
    // and empty folders; parent folders are created as needed (CouldNotCreateDestinationParent).
    // A link target that begins with "/" is joined below the absolute form of the root.
    // Failures: CouldNotCreateFolder, CouldNotCreateFile, CouldNotCreateLink,
    // CouldNotSetLastModifiedTime, CouldNotSetPermissions, and opc::Exception "Could not write
    // to output stream: <path>: <reason>" with the system's error code when a file's stream
    // fails (the reason and code only where the stream keeps them, as the local accessor's
    // do); the first one ends the extraction and what was extracted before it stays.

    void extractAll(const std::u16string& destinationRoot, RestoreMode mode);
    /// One entry; a folder entry creates that folder alone.
    void extractEntry(const std::u16string& destinationRoot, const FileSystemEntry& entry, RestoreMode mode);

    // Persistence.

    /// When set, a loaded V1 manifest is kept in the package and every save writes a V1
    /// manifest beside the current one. Loads nothing, changes nothing else.
    void setSaveV1Manifest(bool save);

    static std::u16string getRelationshipType();
    static std::u16string getRelationshipTypeV1();
    static opc::model::URI getPartURI();
    static opc::model::URI getPartURIV1();
    static opc::model::ContentType getPartContentType();
    static opc::model::ContentType getPartContentTypeV1();

protected:
    void doLoad() override;
    void doSave() override;

    // The steps behind the public operations. The Internal workers run only after their public
    // operation has loaded, normalised and checked.

    void ensureLoaded() const;
    void throwIfNotFound(const std::u16string& path) const;
    void throwIfAlreadyExists(const std::u16string& path) const;
    FileSystemEntry makeEntry(const FileSystemNode& node) const;
    bool hasParentInternal(const std::u16string& path) const;
    FileSystemEntry getParentInternal(const std::u16string& path) const;
    bool hasChildrenInternal(const std::u16string& path) const;
    std::vector<FileSystemEntry> getChildrenInternal(const std::u16string& path) const;

    std::u16string makeUniquePartName(const std::u16string& path) const;
    FileSystemEntry addFileInternal(IContentSource& source, const std::u16string& path,
                                    opc::Perms::Perms_tag permissions,
                                    const boost::posix_time::ptime& lastModifiedTime);
    FileSystemEntry createFileInternal(const std::u16string& path, const opc::model::ContentType& contentType,
                                       opc::Perms::Perms_tag permissions,
                                       const boost::posix_time::ptime& lastModifiedTime);
    // addFileInternal for a disk file of type "text/plain": re-encoded to UTF-8, or stored as
    // it is when it is not valid text in the user's encoding.
    FileSystemEntry addTextFileInternal(IContentSource& source, const std::u16string& path,
                                        opc::Perms::Perms_tag permissions,
                                        const boost::posix_time::ptime& lastModifiedTime);
    // Creates the part of a new file; the node it returns is not in the tree yet.
    FileSystemNode createContentPart(const std::u16string& path, const opc::model::ContentType& contentType,
                                     opc::Perms::Perms_tag permissions,
                                     const boost::posix_time::ptime& lastModifiedTime);
    // The node's part, empty again, with another content type.
    void recreateContentPart(const FileSystemNode& node, const opc::model::ContentType& contentType);
    void removeContentPart(const FileSystemNode& node);
    // Adds the node of a file whose part is complete and marks the manager dirty.
    FileSystemEntry addFileNode(const FileSystemNode& node);
    FileSystemEntry createLinkInternal(const std::u16string& path, const std::u16string& target);

    void extractEntryInternal(ExtractionDestination& destination, const FileSystemEntry& entry, RestoreMode mode);
    void extractFolderInternal(ExtractionDestination& destination, const FileSystemEntry& entry);
    void extractFileInternal(ExtractionDestination& destination, const FileSystemEntry& entry, RestoreMode mode);
    void extractLinkInternal(ExtractionDestination& destination, const FileSystemEntry& entry);
    void ensureDestinationRootExists(const std::u16string& destinationRoot) const;
    std::u16string ensureDestinationParentExists(ExtractionDestination& destination,
                                                 const std::u16string& pathName) const;

    void doSaveV1();
    void convertVersion1ToCurrentVersion();
    void cleanupOldPartsAndRelationships() const;

private:
    // Loads, normalises and checks the path of an entry to be added; returns the normalised path.
    std::u16string prepareNewPath(const std::u16string& packagePath) const;
    void throwIfCannotAdd(const std::u16string& path) const;
    void throwIfCannotLinkTo(const std::u16string& target) const;

    mutable bool pendingV1Cleanup_ = false;
    // Bound to localOps_ by the first constructor; binding needs no constructed object, and
    // neither is used before the constructor has finished.
    opc::FileSystemOps& sourceOps_;
    opc::FileSystemOps& destinationOps_;
    std::unique_ptr<FileSystemTree> tree_;
    std::unique_ptr<FileSystemSerializer> serializer_;
    opc::LocalFileSystemOps localOps_;
    bool saveV1Manifest_ = false;
    // Set when the V1 conversion deleted the parts that held link targets: the manifests
    // must then be rewritten on the next save, or one would name parts that are gone.
    bool deletedV1LinkParts_ = false;
};

}  // namespace qxservices
}  // namespace opc
