#include <opc/qxservices/FileSystemEntry.h>

namespace opc {
namespace qxservices {

struct FileSystemEntry::Impl {
    explicit Impl(const FileSystemNode& n) : node(n) {}
    const FileSystemNode node;
};

FileSystemEntry::FileSystemEntry(const FileSystemNode& node) : impl_(std::make_shared<const Impl>(node)) {}
FileSystemEntry::FileSystemEntry(const FileSystemEntry&) = default;
FileSystemEntry& FileSystemEntry::operator=(const FileSystemEntry&) = default;
FileSystemEntry::~FileSystemEntry() = default;

bool FileSystemEntry::isFolder() const { return impl_->node.getType() == FileSystemNodeType::Folder; }
bool FileSystemEntry::isFile() const { return impl_->node.getType() == FileSystemNodeType::File; }
bool FileSystemEntry::isLink() const { return impl_->node.getType() == FileSystemNodeType::SymLink; }

std::u16string FileSystemEntry::getBaseName() const { return impl_->node.getBaseName(); }
std::u16string FileSystemEntry::getPathName() const { return impl_->node.getPathName(); }
std::u16string FileSystemEntry::getContentName() const { return impl_->node.getContentName(); }

opc::Perms::Perms_tag FileSystemEntry::getPermissions() const {
    return impl_->node.getPermissions().value_or(getUnknownPermissions());
}

boost::posix_time::ptime FileSystemEntry::getLastModifiedTime() const {
    return impl_->node.getLastModifiedTime().value_or(getUnknownTime());
}

opc::Perms::Perms_tag FileSystemEntry::getUnknownPermissions() { return FileSystemNode::getUnknownPermissions(); }
boost::posix_time::ptime FileSystemEntry::getUnknownTime() { return FileSystemNode::getUnknownTime(); }
std::u16string FileSystemEntry::getRootName() { return FileSystemNode::getRootName(); }

bool FileSystemEntry::operator==(const FileSystemEntry& other) const {
    // The content name is left out on purpose: an entry is identified by where it sits and
    // what it looks like on disk, not by the part that holds its bytes.
    // The base name follows from the path.
    return impl_->node.getType() == other.impl_->node.getType() && getPathName() == other.getPathName() &&
           getPermissions() == other.getPermissions() && getLastModifiedTime() == other.getLastModifiedTime();
}

bool FileSystemEntry::operator!=(const FileSystemEntry& other) const { return !(*this == other); }

}  // namespace qxservices
}  // namespace opc
