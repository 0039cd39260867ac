#include <opc/qxservices/FileSystemNode.h>

#include <opc/model/URI.h>

namespace opc {
namespace qxservices {

FileSystemNode::FileSystemNode() : type_(FileSystemNodeType::File) {}

FileSystemNode::FileSystemNode(FileSystemNodeType type, const std::u16string& pathName,
                               const std::u16string& contentName, opc::Perms::Perms_tag permissions,
                               const boost::posix_time::ptime& lastModifiedTime)
    : type_(type), pathName_(pathName), contentIsPath_(contentName == pathName) {
    if (!contentIsPath_) contentName_ = contentName;
    // The base name follows the last slash, or is the whole text when there is none; the root
    // is its own base name.
    if (pathName_ != getRootName()) {
        const std::size_t slash = pathName_.rfind(opc::model::URI::getSlash());
        baseNameBegin_ = slash == std::u16string::npos ? 0 : slash + 1;
    }
    if (permissions != getUnknownPermissions()) permissions_ = permissions;
    if (lastModifiedTime != getUnknownTime()) lastModifiedTime_ = lastModifiedTime;
}

FileSystemNode::FileSystemNode(const FileSystemNode&) = default;
FileSystemNode::FileSystemNode(FileSystemNode&&) noexcept = default;
FileSystemNode& FileSystemNode::operator=(const FileSystemNode&) = default;
FileSystemNode& FileSystemNode::operator=(FileSystemNode&&) noexcept = default;
FileSystemNode::~FileSystemNode() = default;

std::u16string FileSystemNode::getBaseName() const { return pathName_.substr(baseNameBegin_); }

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
