#pragma once

#include <opc/Perms.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/FileSystemNodeType.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>

#include <string>

namespace opc {
namespace qxservices {

/// One file, symbolic link or folder of a package's file tree: a plain value.
///
/// A path is a UTF-16 text of components separated by "/" that begins with "/"; the root is
/// "/" alone. The node keeps the path whole and where its last component begins: the parent
/// path is what comes before the last slash, the base name what follows it. Paths are taken
/// as given: no normalisation.
///
/// The content name is what the node refers to: a file's part name (e.g. /fsroot/a/b.txt), a
/// link's target exactly as given, a folder's own path.
///
/// Permissions 65535 (getUnknownPermissions) and time not_a_date_time (getUnknownTime) mean
/// "unknown": a node made with either stores no value for it.
class QXSERVICES_EXPORT FileSystemNode {
public:
    /// A file with empty names and nothing known: a placeholder to be assigned over.
    FileSystemNode();
    FileSystemNode(FileSystemNodeType type, const std::u16string& pathName, const std::u16string& contentName,
                   opc::Perms::Perms_tag permissions, const boost::posix_time::ptime& lastModifiedTime);

    FileSystemNode(const FileSystemNode&);
    FileSystemNode(FileSystemNode&&) noexcept;
    FileSystemNode& operator=(const FileSystemNode&);
    FileSystemNode& operator=(FileSystemNode&&) noexcept;
    ~FileSystemNode();

    FileSystemNodeType getType() const { return type_; }
    std::u16string getBaseName() const;
    /// The path the node was made with: "/" for the root, empty for a default node.
    std::u16string getPathName() const { return pathName_; }
    std::u16string getContentName() const { return contentIsPath_ ? pathName_ : contentName_; }
    /// Absent when unknown.
    boost::optional<opc::Perms::Perms_tag> getPermissions() const { return permissions_; }
    /// Absent when unknown.
    boost::optional<boost::posix_time::ptime> getLastModifiedTime() const { return lastModifiedTime_; }

    /// "/"
    static std::u16string getRootName();
    /// 65535
    static opc::Perms::Perms_tag getUnknownPermissions();
    /// not_a_date_time
    static boost::posix_time::ptime getUnknownTime();

    /// A folder whose content name is its own path.
    static FileSystemNode makeFolder(const std::u16string& pathName, opc::Perms::Perms_tag permissions,
                                     const boost::posix_time::ptime& lastModifiedTime);
    /// A file whose bytes are in the part named contentName.
    static FileSystemNode makeFile(const std::u16string& pathName, const std::u16string& contentName,
                                   opc::Perms::Perms_tag permissions,
                                   const boost::posix_time::ptime& lastModifiedTime);
    /// A symbolic link whose content name is the target.
    static FileSystemNode makeLink(const std::u16string& pathName, const std::u16string& target,
                                   opc::Perms::Perms_tag permissions,
                                   const boost::posix_time::ptime& lastModifiedTime);

private:
    friend class FileSystemTree;
    // The tree keys its nodes by their paths without copying them.
    const std::u16string& pathNameRef() const { return pathName_; }

    FileSystemNodeType type_;
    std::u16string pathName_;
    std::u16string::size_type baseNameBegin_ = 0;
    // A folder's content name is its path: held once, in pathName_.
    bool contentIsPath_ = false;
    std::u16string contentName_;
    boost::optional<opc::Perms::Perms_tag> permissions_;
    boost::optional<boost::posix_time::ptime> lastModifiedTime_;
};

}  // namespace qxservices
}  // namespace opc
