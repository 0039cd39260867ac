#include <opc/qxservices/FileSystemNode.h>

#include <opc/Paths.h>
#include <opc/model/URI.h>

namespace opc {
namespace qxservices {

FileSystemNode::FileSystemNode() : type_(FileSystemNodeType::File) {}

FileSystemNode::FileSystemNode(FileSystemNodeType type, const std::u16string& pathName,
                               const std::u16string& contentName, opc::Perms::Perms_tag permissions,
                               const boost::posix_time::ptime& lastModifiedTime)
    : type_(type), contentName_(contentName) {
    if (pathName == getRootName()) {
        baseName_ = pathName;
    } else {
        parentPath_ = opc::detail::getParentPath(pathName);
        baseName_ = opc::detail::getFilename(pathName);
    }
    if (permissions != getUnknownPermissions()) permissions_ = permissions;
    if (lastModifiedTime != getUnknownTime()) lastModifiedTime_ = lastModifiedTime;
}

FileSystemNode::FileSystemNode(const FileSystemNode&) = default;
FileSystemNode::FileSystemNode(FileSystemNode&&) noexcept = default;
FileSystemNode& FileSystemNode::operator=(const FileSystemNode&) = default;
FileSystemNode& FileSystemNode::operator=(FileSystemNode&&) noexcept = default;
FileSystemNode::~FileSystemNode() = default;

std::u16string FileSystemNode::getPathName() const {
    if (parentPath_.empty()) return baseName_;
    const std::u16string& slash = opc::model::URI::getSlash();
    if (parentPath_ == slash) return slash + baseName_;
    std::u16string path;
    path.reserve(parentPath_.size() + slash.size() + baseName_.size());
    path += parentPath_;
    path += slash;
    path += baseName_;
    return path;
}

std::u16string FileSystemNode::getRootName() { return opc::model::URI::getSlash(); }

opc::Perms::Perms_tag FileSystemNode::getUnknownPermissions() { return opc::Perms::perms_not_known; }

boost::posix_time::ptime FileSystemNode::getUnknownTime() {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
}

FileSystemNode FileSystemNode::makeFolder(const std::u16string& pathName, opc::Perms::Perms_tag permissions,
                                          const boost::posix_time::ptime& lastModifiedTime) {
    return FileSystemNode(FileSystemNodeType::Folder, pathName, pathName, permissions, lastModifiedTime);
}

FileSystemNode FileSystemNode::makeFile(const std::u16string& pathName, const std::u16string& contentName,
                                        opc::Perms::Perms_tag permissions,
                                        const boost::posix_time::ptime& lastModifiedTime) {
    return FileSystemNode(FileSystemNodeType::File, pathName, contentName, permissions, lastModifiedTime);
}

FileSystemNode FileSystemNode::makeLink(const std::u16string& pathName, const std::u16string& target,
                                        opc::Perms::Perms_tag permissions,
                                        const boost::posix_time::ptime& lastModifiedTime) {
    return FileSystemNode(FileSystemNodeType::SymLink, pathName, target, permissions, lastModifiedTime);
}

}  // namespace qxservices
}  // namespace opc
