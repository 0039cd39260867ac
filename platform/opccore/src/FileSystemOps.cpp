/*
 * Hands each file system operation on to the FileSystemOps given at construction and returns its
 * answer unchanged. Nothing is checked, logged or translated on the way: paths, modes and the
 * caller's error code go to the target as they came, so what the target leaves in the error code
 * is what the caller sees. The code is not cleared here either, so whether an old error survives a
 * successful call is up to the target.
 */
#include <opc/FileSystemOps.h>

namespace opc {

FileSystemOps::~FileSystemOps() = default;

ForwardingFileSystemOps::ForwardingFileSystemOps(FileSystemOps& target) : target_(target) {}

ForwardingFileSystemOps::~ForwardingFileSystemOps() = default;

boost::shared_ptr<std::istream> ForwardingFileSystemOps::createInputStream(const std::u16string& path,
                                                                           unsigned int mode,
                                                                           boost::system::error_code& ec) {
    return target_.createInputStream(path, mode, ec);
}

boost::shared_ptr<std::ostream> ForwardingFileSystemOps::createOutputStream(const std::u16string& path,
                                                                            unsigned int mode,
                                                                            boost::system::error_code& ec) {
    return target_.createOutputStream(path, mode, ec);
}

// The path helpers take no error code, but they are forwarded too, so that paths are split and
// joined by the rules of the same implementation that later opens them.
std::u16string ForwardingFileSystemOps::getExtension(const std::u16string& path) {
    return target_.getExtension(path);
}

Perms::Perms_tag ForwardingFileSystemOps::getPermissions(const std::u16string& path, boost::system::error_code& ec) {
    return target_.getPermissions(path, ec);
}

boost::posix_time::ptime ForwardingFileSystemOps::getLastModifiedTime(const std::u16string& path,
                                                                      boost::system::error_code& ec) {
    return target_.getLastModifiedTime(path, ec);
}

void ForwardingFileSystemOps::setPermissions(const std::u16string& path, Perms::Perms_tag perms,
                                             boost::system::error_code& ec) {
    target_.setPermissions(path, perms, ec);
}

void ForwardingFileSystemOps::setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                                                  boost::system::error_code& ec) {
    target_.setLastModifiedTime(path, time, ec);
}

bool ForwardingFileSystemOps::exists(const std::u16string& path, boost::system::error_code& ec) {
    return target_.exists(path, ec);
}

bool ForwardingFileSystemOps::isFolder(const std::u16string& path, boost::system::error_code& ec) {
    return target_.isFolder(path, ec);
}

void ForwardingFileSystemOps::createFolder(const std::u16string& path, boost::system::error_code& ec) {
    target_.createFolder(path, ec);
}

// A single call to the target: if its createFolders makes the levels through its own createFolder,
// those inner calls stay within the target and do not pass through the createFolder of this
// object.
void ForwardingFileSystemOps::createFolders(const std::u16string& path, boost::system::error_code& ec) {
    target_.createFolders(path, ec);
}

void ForwardingFileSystemOps::createSymlink(const std::u16string& target, const std::u16string& link,
                                            boost::system::error_code& ec) {
    target_.createSymlink(target, link, ec);
}

std::u16string ForwardingFileSystemOps::appendPath(const std::u16string& root, const std::u16string& path) {
    return target_.appendPath(root, path);
}

std::u16string ForwardingFileSystemOps::getParentPath(const std::u16string& path) {
    return target_.getParentPath(path);
}

}  // namespace opc
