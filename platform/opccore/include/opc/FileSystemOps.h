#pragma once

#include <opc/Export.h>
#include <opc/Perms.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <istream>
#include <ostream>
#include <string>

namespace opc {

/// The file-system accessor: every disk access of the OPC libraries goes through it, so
/// callers and tests can supply their own.
///
/// Contract: paths are UTF-16. Every operation that takes an error code reports failure by
/// setting it to a non-zero value and never throws for a file-system failure; the caller
/// presets the code to 0 of the system category. Times are UTC. Permissions are the nine
/// permission bits plus the set-id and sticky bits; Perms::perms_not_known (65535) means
/// unknown.
class OPCCORE_EXPORT FileSystemOps {
public:
    virtual ~FileSystemOps();

    /// Opens a file for reading; mode is a std::ios_base::openmode value.
    virtual boost::shared_ptr<std::istream> createInputStream(const std::u16string& path, unsigned int mode,
                                                              boost::system::error_code& ec) = 0;
    /// Creates or truncates a regular file for writing; a symbolic link at the final component
    /// is an error, never followed.
    virtual boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                               boost::system::error_code& ec) = 0;
    /// The extension of the last component without its dot: "txt" for notes.txt; empty for a
    /// name without a dot or one that only begins with one.
    virtual std::u16string getExtension(const std::u16string& path) = 0;
    virtual Perms::Perms_tag getPermissions(const std::u16string& path, boost::system::error_code& ec) = 0;
    virtual boost::posix_time::ptime getLastModifiedTime(const std::u16string& path,
                                                         boost::system::error_code& ec) = 0;
    /// Never follows a symbolic link at the final component.
    virtual void setPermissions(const std::u16string& path, Perms::Perms_tag perms, boost::system::error_code& ec) = 0;
    /// Never follows a symbolic link at the final component.
    virtual void setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                                     boost::system::error_code& ec) = 0;
    /// True when something (a dangling link included) stands at path.
    virtual bool exists(const std::u16string& path, boost::system::error_code& ec) = 0;
    /// True when path names a folder itself; a link at the final component is not followed,
    /// so a link to a folder gives false. False without an error for a missing entry.
    virtual bool isFolder(const std::u16string& path, boost::system::error_code& ec) = 0;
    /// Creates one folder; its parent must exist.
    virtual void createFolder(const std::u16string& path, boost::system::error_code& ec) = 0;
    /// Creates a folder with all its missing ancestors.
    virtual void createFolders(const std::u16string& path, boost::system::error_code& ec) = 0;
    /// Creates a symbolic link at link pointing to target; fails when link exists.
    virtual void createSymlink(const std::u16string& target, const std::u16string& link,
                               boost::system::error_code& ec) = 0;
    /// Joins path below root; the result stays below root also when path begins with "/" or
    /// holds ".." components.
    virtual std::u16string appendPath(const std::u16string& root, const std::u16string& path) = 0;
    /// The path without its last component.
    virtual std::u16string getParentPath(const std::u16string& path) = 0;
};

/// A FileSystemOps that forwards every call to another one, so a test or a caller overrides
/// just the calls it needs. The target must outlive the wrapper.
class OPCCORE_EXPORT ForwardingFileSystemOps : public FileSystemOps {
public:
    explicit ForwardingFileSystemOps(FileSystemOps& target);
    ~ForwardingFileSystemOps() override;

    boost::shared_ptr<std::istream> createInputStream(const std::u16string& path, unsigned int mode,
                                                      boost::system::error_code& ec) override;
    boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                       boost::system::error_code& ec) override;
    std::u16string getExtension(const std::u16string& path) override;
    Perms::Perms_tag getPermissions(const std::u16string& path, boost::system::error_code& ec) override;
    boost::posix_time::ptime getLastModifiedTime(const std::u16string& path, boost::system::error_code& ec) override;
    void setPermissions(const std::u16string& path, Perms::Perms_tag perms, boost::system::error_code& ec) override;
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

protected:
    FileSystemOps& target() { return target_; }

private:
    FileSystemOps& target_;
};

/// The local POSIX file system. Paths are converted from UTF-16 to the native (user's)
/// encoding strictly: a character that cannot be converted, a lone surrogate or U+0000 is an
/// error (EINVAL, errc::invalid_argument), never a changed path. Other failures carry the
/// errno of the failed call in the system category. Stateless; calls may come from several
/// threads.
///
/// - createInputStream follows links; a folder fails with EISDIR. The mode is not looked at:
///   the file is read as bytes.
/// - createOutputStream creates a file with mode 0666 less the umask, or truncates an
///   existing regular file. A link at the final component fails with ELOOP and a folder
///   with EISDIR; any other entry that is not a regular file (a FIFO, a device) fails with
///   EEXIST (or ENXIO for a FIFO without a reader), without blocking. The mode is not looked
///   at. Bytes are buffered: flush the stream and check it before letting it go, as an error
///   while closing is lost.
/// - getPermissions and getLastModifiedTime describe what a link points to (stat), the same
///   file that createInputStream reads. A time outside the years 1400 to 9999, which no
///   ptime holds, fails with EOVERFLOW.
/// - setPermissions refuses a link with ELOOP and bits outside 07777 with EINVAL.
/// - setLastModifiedTime on a link sets the link's own time; the access time is left alone;
///   a special time fails with EINVAL.
/// - exists answers false without an error for a missing entry; other failures (no access)
///   set the code.
/// - isFolder asks lstat, so a link to a folder is no folder; a missing entry answers false
///   without an error, as for exists.
/// - createFolders succeeds when the folder exists already; a link to a folder counts as a
///   folder, any other entry in the way fails with EEXIST.
/// - createSymlink stores the target text as given (relative, absolute or dangling) and fails
///   with EEXIST when anything, a dangling link included, stands at the link path.
/// - Links before the final component of a path are followed by every call.
/// - appendPath drops the slashes at the end of root and joins the components of path below
///   it with one slash each: "/r" + "/a/b" and "/r/" + "a/b" give "/r/a/b", "/" + "/a" gives
///   "/a", "" + "/a" gives "a". Path is resolved lexically and never climbs above root:
///   empty and "." components are dropped, ".." takes back the component before it and is
///   dropped when there is none ("/r" + "/../x" and "/r" + "a/../../x" give "/r/x"). A path
///   with no component left gives root unchanged. Root itself is used as given.
/// - getParentPath ignores slashes at the end: "/a/b" and "/a/b/" give "/a", "/a" gives "/",
///   "a" gives "" and the root "/" gives "".
class OPCCORE_EXPORT LocalFileSystemOps : public FileSystemOps {
public:
    LocalFileSystemOps();
    ~LocalFileSystemOps() override;

    boost::shared_ptr<std::istream> createInputStream(const std::u16string& path, unsigned int mode,
                                                      boost::system::error_code& ec) override;
    boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                       boost::system::error_code& ec) override;
    std::u16string getExtension(const std::u16string& path) override;
    Perms::Perms_tag getPermissions(const std::u16string& path, boost::system::error_code& ec) override;
    boost::posix_time::ptime getLastModifiedTime(const std::u16string& path, boost::system::error_code& ec) override;
    void setPermissions(const std::u16string& path, Perms::Perms_tag perms, boost::system::error_code& ec) override;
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

    /// What getPermissions and then getLastModifiedTime give for one path, values and error
    /// codes alike, from one stat. A caller that depends on both calls being made (a
    /// subclass that overrides one of them) must make them itself.
    struct Attributes {
        Perms::Perms_tag permissions = Perms::perms_not_known;
        boost::system::error_code permissionsError;
        boost::posix_time::ptime lastModifiedTime;
        boost::system::error_code lastModifiedTimeError;
    };
    Attributes getAttributes(const std::u16string& path);

    /// createInputStream's stream and error for path, and when it opens, what getAttributes
    /// would then give for path, from a stat of the opened file: the path is converted and
    /// looked up once. Attributes are left as they are when the file does not open.
    boost::shared_ptr<std::istream> openWithAttributes(const std::u16string& path, boost::system::error_code& ec,
                                                       Attributes& attributes);
};

}  // namespace opc
