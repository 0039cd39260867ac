#pragma once

#include <opc/FileSystemOps.h>

#include <memory>
#include <string>

namespace qxtest {

/// An in-memory opc::FileSystemOps with the contract of opc::LocalFileSystemOps: files,
/// folders and symbolic links, permissions and times, the same error codes, and the same
/// strict path conversion (a path the user's encoding cannot hold, or U+0000, fails with
/// EINVAL). It starts with the root folder "/" alone; relative paths are taken from "/".
/// Links are resolved like the real thing, "." and ".." lexically after that. Permissions
/// are stored but not enforced. New files get 0666 and new folders 0777, both less the
/// umask (022 unless set), and the current time. getExtension, appendPath and getParentPath
/// are the local accessor's own, so joined paths come out the same.
///
///     qxtest::MemoryFileSystemOps disk;
///     disk.addFile(u"/src/a.txt", "text");   // creates /src as well
///     // ... the code under test reads /src/a.txt and writes /out/a.txt through disk ...
///     EXPECT_EQ(disk.fileContent(u"/out/a.txt"), "text");
///
/// Streams from createOutputStream write straight into the file; they and the input streams
/// stay valid when the file or the whole object is gone. Not thread-safe.
class MemoryFileSystemOps : public opc::FileSystemOps {
public:
    MemoryFileSystemOps();
    ~MemoryFileSystemOps() override;
    MemoryFileSystemOps(const MemoryFileSystemOps&) = delete;
    MemoryFileSystemOps& operator=(const MemoryFileSystemOps&) = delete;

    boost::shared_ptr<std::istream> createInputStream(const std::u16string& path, unsigned int mode,
                                                      boost::system::error_code& ec) override;
    boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                       boost::system::error_code& ec) override;
    std::u16string getExtension(const std::u16string& path) override;
    opc::Perms::Perms_tag getPermissions(const std::u16string& path, boost::system::error_code& ec) override;
    boost::posix_time::ptime getLastModifiedTime(const std::u16string& path, boost::system::error_code& ec) override;
    void setPermissions(const std::u16string& path, opc::Perms::Perms_tag perms, boost::system::error_code& ec) override;
    void setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                             boost::system::error_code& ec) override;
    bool exists(const std::u16string& path, boost::system::error_code& ec) override;
    bool isFolder(const std::u16string& path, boost::system::error_code& ec) override;
    void createFolder(const std::u16string& path, boost::system::error_code& ec) override;
    void createFolders(const std::u16string& path, boost::system::error_code& ec) override;
    void createSymlink(const std::u16string& target, const std::u16string& link,
                       boost::system::error_code& ec) override;
    std::u16string appendPath(const std::u16string& root, const std::u16string& path) override;
    std::u16string getParentPath(const std::u16string& path) override;

    /// The mask taken from the modes of new files and folders.
    void setUmask(unsigned int mask);

    /// Test conveniences; each fails the test (and returns nothing useful) when the path is
    /// not there. Links are not followed.
    void addFile(const std::u16string& path, const std::string& bytes);
    std::string fileContent(const std::u16string& path);
    bool isFile(const std::u16string& path);
    bool isFolder(const std::u16string& path);
    bool isLink(const std::u16string& path);
    std::u16string linkTarget(const std::u16string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qxtest
