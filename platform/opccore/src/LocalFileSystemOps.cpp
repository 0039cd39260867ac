#include "FdStream.h"

#include <opc/FileSystemOps.h>
#include <opc/Text.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#include <sys/syscall.h>
#define QX_HAVE_FCHMODAT2 1
#endif

namespace opc {
namespace {

using boost::system::error_code;

void setErrno(error_code& ec, int value) { ec.assign(value, boost::system::system_category()); }

// The native form of a path in the user's default encoding. Conversion is strict: a
// character the encoding cannot hold, a lone surrogate or U+0000 would otherwise turn two
// different names into one file, so each fails with EINVAL instead.
boost::optional<std::string> toNative(const std::u16string& path, error_code& ec) {
    std::string native;
    if (!toNativePath(path, native)) {
        setErrno(ec, EINVAL);
        return boost::none;
    }
    return native;
}

const boost::posix_time::ptime& epoch() {
    static const boost::posix_time::ptime value(boost::gregorian::date(1970, 1, 1));
    return value;
}

// False for a time outside the years a ptime holds (1400 to 9999): the arithmetic would
// not fail but give some other time.
bool toPtime(const struct timespec& ts, boost::posix_time::ptime& time) {
    constexpr std::int64_t first = -17987443200;  // 1400-01-01T00:00:00Z
    constexpr std::int64_t last = 253402300799;   // 9999-12-31T23:59:59Z
    const auto seconds = static_cast<std::int64_t>(ts.tv_sec);
    if (seconds < first || seconds > last) return false;
    time = epoch() + boost::posix_time::seconds(static_cast<long>(seconds)) +
           boost::posix_time::microseconds(ts.tv_nsec / 1000);
    return true;
}

bool toTimespec(const boost::posix_time::ptime& time, struct timespec& ts) {
    if (time.is_special()) return false;
    const std::int64_t micros = (time - epoch()).total_microseconds();
    std::int64_t seconds = micros / 1000000;
    std::int64_t rest = micros % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(rest * 1000);
    return true;
}

#ifdef QX_HAVE_FCHMODAT2
// fchmodat2 (Linux 6.6), numbered alike on these architectures; the C library may not know it yet.
constexpr long kFchmodat2 = 452;
#endif

bool statFollowingLinks(const std::u16string& path, struct stat& st, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return false;
    if (::stat(native->c_str(), &st) != 0) {
        setErrno(ec, errno);
        return false;
    }
    return true;
}

Perms::Perms_tag permissionsOf(const struct stat& st) {
    return static_cast<Perms::Perms_tag>(st.st_mode & Perms::perms_mask);
}

boost::posix_time::ptime lastModifiedTimeOf(const struct stat& st, error_code& ec) {
    boost::posix_time::ptime time;
    if (!toPtime(st.st_mtim, time)) {
        setErrno(ec, EOVERFLOW);
        return boost::posix_time::not_a_date_time;
    }
    return time;
}

LocalFileSystemOps::Attributes attributesOf(const struct stat& st) {
    LocalFileSystemOps::Attributes attributes;
    attributes.permissionsError = error_code(0, boost::system::system_category());
    attributes.lastModifiedTimeError = attributes.permissionsError;
    attributes.permissions = permissionsOf(st);
    attributes.lastModifiedTime = lastModifiedTimeOf(st, attributes.lastModifiedTimeError);
    return attributes;
}

bool isFolderFollowingLinks(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::u16string::size_type lastComponentStart(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// A file opened for reading, and its stat.
boost::shared_ptr<std::istream> openForReading(const std::u16string& path, struct stat& st, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return {};
    detail::FileDescriptor fd(::open(native->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        setErrno(ec, errno);
        return {};
    }
    if (::fstat(fd.get(), &st) != 0) {
        setErrno(ec, errno);
        return {};
    }
    // A folder opens for reading but fails at the first read; say so now.
    if (S_ISDIR(st.st_mode)) {
        setErrno(ec, EISDIR);
        return {};
    }
    return boost::make_shared<detail::FdIStream>(std::move(fd), S_ISREG(st.st_mode) ? st.st_size : off_t(-1));
}

}  // namespace

LocalFileSystemOps::LocalFileSystemOps() = default;

LocalFileSystemOps::~LocalFileSystemOps() = default;

boost::shared_ptr<std::istream> LocalFileSystemOps::createInputStream(const std::u16string& path, unsigned int,
                                                                      error_code& ec) {
    struct stat st;
    return openForReading(path, st, ec);
}

boost::shared_ptr<std::ostream> LocalFileSystemOps::createOutputStream(const std::u16string& path, unsigned int,
                                                                       error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return {};
    // O_NOFOLLOW: a link at the final component fails with ELOOP instead of redirecting the
    // write. O_NONBLOCK: a FIFO without a reader fails (ENXIO) instead of hanging.
    detail::FileDescriptor fd(
        ::open(native->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        setErrno(ec, errno);
        return {};
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        setErrno(ec, errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        setErrno(ec, EEXIST);
        return {};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        setErrno(ec, errno);
        return {};
    }
    return boost::make_shared<detail::FdOStream>(std::move(fd));
}

std::u16string LocalFileSystemOps::getExtension(const std::u16string& path) {
    const std::size_t start = lastComponentStart(path);
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || dot <= start) return std::u16string();
    return path.substr(dot + 1);
}

Perms::Perms_tag LocalFileSystemOps::getPermissions(const std::u16string& path, error_code& ec) {
    struct stat st;
    if (!statFollowingLinks(path, st, ec)) return Perms::perms_not_known;
    return permissionsOf(st);
}

boost::posix_time::ptime LocalFileSystemOps::getLastModifiedTime(const std::u16string& path, error_code& ec) {
    struct stat st;
    if (!statFollowingLinks(path, st, ec)) return boost::posix_time::not_a_date_time;
    return lastModifiedTimeOf(st, ec);
}

LocalFileSystemOps::Attributes LocalFileSystemOps::getAttributes(const std::u16string& path) {
    Attributes attributes;
    attributes.permissionsError = error_code(0, boost::system::system_category());
    attributes.lastModifiedTimeError = attributes.permissionsError;
    struct stat st;
    if (!statFollowingLinks(path, st, attributes.permissionsError)) {
        // The second call would convert and stat the same path and fail the same way.
        attributes.lastModifiedTimeError = attributes.permissionsError;
        attributes.lastModifiedTime = boost::posix_time::not_a_date_time;
        return attributes;
    }
    return attributesOf(st);
}

boost::shared_ptr<std::istream> LocalFileSystemOps::openWithAttributes(const std::u16string& path, error_code& ec,
                                                                       Attributes& attributes) {
    struct stat st;
    boost::shared_ptr<std::istream> stream = openForReading(path, st, ec);
    // The opened file is the one that stat would find for its path: open follows links too.
    if (stream) attributes = attributesOf(st);
    return stream;
}

void LocalFileSystemOps::setPermissions(const std::u16string& path, Perms::Perms_tag perms, error_code& ec) {
    if ((perms & ~Perms::perms_mask) != 0) {
        setErrno(ec, EINVAL);
        return;
    }
    const auto native = toNative(path, ec);
    if (!native) return;
#ifdef QX_HAVE_FCHMODAT2
    // One call that changes the entry itself and never follows a link at the last component.
    // On any failure (an older kernel, a filter, a link) the way below runs and gives the
    // usual error.
    if (::syscall(kFchmodat2, AT_FDCWD, native->c_str(), static_cast<mode_t>(perms), AT_SYMLINK_NOFOLLOW) == 0)
        return;
#endif
#ifdef O_PATH
    // chmod follows links and Linux cannot change a link's own mode. An O_PATH descriptor
    // opened without following pins the entry itself: a link is refused, and what is
    // changed is the entry that was checked, even if the path is replaced meanwhile.
    detail::FileDescriptor fd(::open(native->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        setErrno(ec, errno);
        return;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        setErrno(ec, errno);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        setErrno(ec, ELOOP);
        return;
    }
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(procPath.c_str(), static_cast<mode_t>(perms)) == 0) return;
    if (errno != ENOENT) {
        setErrno(ec, errno);
        return;
    }
    // Without /proc, open the entry for real: O_NOFOLLOW still refuses a link put in its place
    // meanwhile. Only files and folders, as opening a device or a FIFO can act on it.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        setErrno(ec, EOPNOTSUPP);
        return;
    }
    detail::FileDescriptor entry(::open(native->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!entry.valid() || ::fchmod(entry.get(), static_cast<mode_t>(perms)) != 0) setErrno(ec, errno);
#else
    // Without O_PATH: refuse a link as above; should one appear after the check, a system
    // with this flag changes the link's own mode, never its target's.
    struct stat st;
    if (::lstat(native->c_str(), &st) != 0) {
        setErrno(ec, errno);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        setErrno(ec, ELOOP);
        return;
    }
    if (::fchmodat(AT_FDCWD, native->c_str(), static_cast<mode_t>(perms), AT_SYMLINK_NOFOLLOW) != 0)
        setErrno(ec, errno);
#endif
}

void LocalFileSystemOps::setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                                             error_code& ec) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!toTimespec(time, times[1])) {
        setErrno(ec, EINVAL);
        return;
    }
    const auto native = toNative(path, ec);
    if (!native) return;
    // On a link this sets the link's own time and leaves its target alone.
    if (::utimensat(AT_FDCWD, native->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) setErrno(ec, errno);
}

bool LocalFileSystemOps::exists(const std::u16string& path, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return false;
    struct stat st;
    if (::lstat(native->c_str(), &st) == 0) return true;
    // Missing is an answer, not a failure; anything else (no access, say) is a failure.
    if (errno != ENOENT && errno != ENOTDIR) setErrno(ec, errno);
    return false;
}

bool LocalFileSystemOps::isFolder(const std::u16string& path, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return false;
    struct stat st;
    if (::lstat(native->c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT && errno != ENOTDIR) setErrno(ec, errno);
    return false;
}

void LocalFileSystemOps::createFolder(const std::u16string& path, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return;
    if (::mkdir(native->c_str(), 0777) != 0) setErrno(ec, errno);
}

void LocalFileSystemOps::createFolders(const std::u16string& path, error_code& ec) {
    const auto native = toNative(path, ec);
    if (!native) return;
    if (native->empty()) {
        setErrno(ec, ENOENT);
        return;
    }
    // Each prefix that ends a component, outermost first; links to folders count as folders.
    std::size_t end = 0;
    while (end != std::string::npos) {
        end = native->find('/', end + 1);
        const std::string prefix = native->substr(0, end);
        if (prefix.empty() || prefix.back() == '/' || isFolderFollowingLinks(prefix)) continue;
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        // Another process may have made it in between.
        if (errno == EEXIST && isFolderFollowingLinks(prefix)) continue;
        setErrno(ec, errno);
        return;
    }
}

void LocalFileSystemOps::createSymlink(const std::u16string& target, const std::u16string& link, error_code& ec) {
    const auto nativeTarget = toNative(target, ec);
    if (!nativeTarget) return;
    const auto nativeLink = toNative(link, ec);
    if (!nativeLink) return;
    if (::symlink(nativeTarget->c_str(), nativeLink->c_str()) != 0) setErrno(ec, errno);
}

std::u16string LocalFileSystemOps::appendPath(const std::u16string& root, const std::u16string& path) {
    // Entry paths come from packages, which anyone may have written: "." is dropped and ".."
    // takes back the component before it, and a ".." with none before it is dropped, so the
    // result never climbs above root.
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(u'/', start);
        if (end == std::u16string::npos) end = path.size();
        const std::u16string part = path.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return root;
    std::u16string result = root;
    while (!result.empty() && result.back() == u'/') result.pop_back();
    const bool rootIsSlash = result.empty() && !root.empty();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 || !result.empty() || rootIsSlash) result.push_back(u'/');
        result += parts[i];
    }
    return result;
}

std::u16string LocalFileSystemOps::getParentPath(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == u'/') --end;
    if (end == 0) return std::u16string();  // empty, or the root, which has no parent
    const std::size_t slash = path.rfind(u'/', end - 1);
    if (slash == std::u16string::npos) return std::u16string();
    std::size_t parentEnd = slash;
    while (parentEnd > 0 && path[parentEnd - 1] == u'/') --parentEnd;
    return parentEnd == 0 ? std::u16string(u"/") : path.substr(0, parentEnd);
}

}  // namespace opc
