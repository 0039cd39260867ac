/*
 * Exercises the file system manager on real package files: how it looks up, adds and refuses
 * entries, names their parts, reads and writes content, and converts text between the user's
 * encoding and UTF-8. The main fixture keeps the disk in memory behind a wrapper that logs calls
 * and can make them fail, so a test can check which calls were made and that a failed add left
 * nothing behind. Several tests save the package and open it again with a second manager to see
 * what was really stored. The text tests use the library's transforms as the reference for the
 * shorter ways the manager takes.
 */
#include "filesystem/FileSystemManagerTestSupport.h"

#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/model/Exceptions.h>
#include <opc/qxservices/ContentTypes.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileContentSource.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/StreamContentSource.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>
#include <qxtest/Expect.h>
#include <qxtest/FaultInjectingFileSystemOps.h>
#include <qxtest/MemoryFileSystemOps.h>
#include <qxtest/ScopedDefaultEncoding.h>

#include "filesystem/FileSystemManagerText.h"

#include <qf/i18n/Codecvt.h>
#include <qf/i18n/CvtExceptions.h>

#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace qxmanager_test {
namespace {

using namespace opc::qxservices;
using Call = qxtest::FaultInjectingFileSystemOps::Call;

const boost::posix_time::ptime kTime(boost::gregorian::date(2021, 3, 4), boost::posix_time::hours(5));

// Keeps the order it is given, so comparing its result checks the order of the entries along with
// their names.
std::vector<std::u16string> pathsOf(const std::vector<FileSystemEntry>& entries) {
    std::vector<std::u16string> paths;
    for (const FileSystemEntry& entry : entries) paths.push_back(entry.getPathName());
    return paths;
}

// A manager whose disk files come from memory; extraction is not used here.
class FileSystemManagerTest : public FileSystemManagerPackageTest {
protected:
    opc::model::ContentType binary() const { return opc::model::ContentType(u"application/octet-stream"); }

    // The stream and the source end with this call, so addFile must have copied the bytes by the
    // time it returns.
    FileSystemEntry addBytes(const std::u16string& path, const std::string& bytes, const std::u16string& type,
                             opc::Perms::Perms_tag permissions = FileSystemEntry::getUnknownPermissions(),
                             boost::posix_time::ptime time = FileSystemEntry::getUnknownTime()) {
        std::istringstream in(bytes);
        StreamContentSource source(in, opc::model::ContentType(type));
        return manager.addFile(source, path, permissions, time);
    }

    qxtest::MemoryFileSystemOps disk;
    // Logs the manager's calls and passes them on to disk. Tests prepare files on disk directly,
    // so their own steps do not show up in the log or the counts.
    qxtest::FaultInjectingFileSystemOps faultyDisk{disk};
    // The first accessor is the one files are added from, the second the one extraction writes to.
    // Both are declared above it because members are built in that order and destroyed in reverse.
    FileSystemManager manager{*package, faultyDisk, disk};
};

TEST_F(FileSystemManagerTest, NewPackageHasOnlyTheRoot) {
    const FileSystemEntry root = manager.getRoot();
    EXPECT_TRUE(root.isFolder());
    EXPECT_EQ(root.getPathName(), u"/");
    EXPECT_EQ(root.getBaseName(), u"/");
    EXPECT_EQ(root.getContentName(), u"/");
    EXPECT_EQ(root.getPermissions(), FileSystemEntry::getUnknownPermissions());
    EXPECT_EQ(root.getLastModifiedTime(), FileSystemEntry::getUnknownTime());
    EXPECT_EQ(manager.getVersion(), u"2.0");
    EXPECT_EQ(manager.getCreatedByPlatform(), FileSystemTree::getCurrentPlatform());
    EXPECT_FALSE(manager.hasChildren(u"/"));
    // Asking questions, even the first one, must not mark the manager as changed.
    EXPECT_FALSE(manager.isDirty());
}

TEST_F(FileSystemManagerTest, QueriesTakePathsAsGiven) {
    manager.createFile(u"/b/x", binary(), FileSystemEntry::getUnknownPermissions(), FileSystemEntry::getUnknownTime());
    manager.createFolder(u"/a");

    // Children come in the order they were added, not sorted: /b was created on the way to /b/x,
    // before /a.
    EXPECT_EQ(pathsOf(manager.getChildren(u"/")), (std::vector<std::u16string>{u"/b", u"/a"}));
    EXPECT_TRUE(manager.hasEntry(u"/a"));
    // Queries do not add a missing slash, although an add would turn "a" into "/a".
    EXPECT_FALSE(manager.hasEntry(u"a"));
    EXPECT_THROW_MESSAGE(manager.getEntry(u"a"), FileSystemEntryNotFound, "File system entry does not exist: a");
    EXPECT_THROW_MESSAGE(manager.getEntry(u"/a/"), FileSystemEntryNotFound, "File system entry does not exist: /a/");
    // An unknown path is an error here, not an answer of false or an empty list.
    EXPECT_THROW_MESSAGE(manager.hasChildren(u"/zz"), FileSystemEntryNotFound,
                         "File system entry does not exist: /zz");
    EXPECT_THROW_MESSAGE(manager.getChildren(u"/zz"), FileSystemEntryNotFound,
                         "File system entry does not exist: /zz");
    EXPECT_THROW_MESSAGE(manager.hasParent(u"/zz"), FileSystemEntryNotFound,
                         "File system entry does not exist: /zz");

    // The root exists but has no parent, so hasParent answers false while getParent throws an
    // exception of a different type from that for an unknown path.
    EXPECT_FALSE(manager.hasParent(u"/"));
    EXPECT_THROW_MESSAGE(manager.getParent(u"/"), FileSystemEntryHasNoParent, "File system entry has no parent");
    // The existence check comes first.
    EXPECT_THROW_MESSAGE(manager.getParent(u"/zz"), FileSystemEntryNotFound, "File system entry does not exist: /zz");
    EXPECT_EQ(manager.getParent(u"/b/x").getPathName(), u"/b");
    EXPECT_EQ(manager.getParent(manager.getEntry(u"/b/x")).getPathName(), u"/b");

    // A file and an empty folder have no children.
    EXPECT_FALSE(manager.hasChildren(u"/b/x"));
    // No children is an empty list as long as the entry exists.
    EXPECT_TRUE(manager.getChildren(u"/a").empty());
    EXPECT_TRUE(manager.hasChildren(manager.getEntry(u"/b")));
}

TEST_F(FileSystemManagerTest, EntriesOfAnotherTreeHaveNoRelatives) {
    // This entry is made from a bare node and is not in the manager's tree. The overloads that
    // take an entry treat it as one without relatives, where those that take a path throw
    // FileSystemEntryNotFound.
    const FileSystemEntry stranger(FileSystemNode::makeFolder(u"/elsewhere/x", FileSystemEntry::getUnknownPermissions(),
                                                              FileSystemEntry::getUnknownTime()));
    EXPECT_FALSE(manager.hasParent(stranger));
    EXPECT_THROW_MESSAGE(manager.getParent(stranger), FileSystemEntryHasNoParent, "File system entry has no parent");
    EXPECT_FALSE(manager.hasChildren(stranger));
    EXPECT_TRUE(manager.getChildren(stranger).empty());
}

TEST_F(FileSystemManagerPackageTest, EntryOverloadsDoNotLoad) {
    addManifest(*package, manifestXml({{"/a/x", "/a/x", "Folder", ""}}));
    // Built in the test and not by a fixture, so that the manifest is in the package before the
    // manager exists and nothing has loaded it yet.
    FileSystemManager manager(*package);
    const FileSystemEntry root(FileSystemTree::makeRootNode());
    // False although the manifest has /a/x: this overload looks only at what is loaded, and the
    // tree still holds nothing.
    EXPECT_FALSE(manager.hasChildren(root));
    EXPECT_FALSE(manager.isLoaded());
    // Called for its effect: asking for the root loads the manifest. The entry made before the
    // load then finds its children.
    manager.getRoot();
    EXPECT_TRUE(manager.hasChildren(root));
    // The manifest names only /a/x, so /a was added as its missing parent.
    EXPECT_EQ(pathsOf(manager.getChildren(root)), std::vector<std::u16string>{u"/a"});
}

TEST_F(FileSystemManagerTest, NormalizesOnlySlashesAndTheLeadingRoot) {
    // Both forms turn backslashes into slashes, but only a path also gets a leading slash: D:\dir
    // becomes /D:/dir as a path and D:/dir as a target. Double slashes and dot segments are kept
    // here; it is the adding methods that refuse them.
    const struct {
        std::u16string path;
        std::u16string normalized;
        std::u16string target;
    } cases[] = {
        {u"a\\b.txt", u"/a/b.txt", u"a/b.txt"},
        {u"", u"/", u""},
        {u"/a//b/", u"/a//b/", u"/a//b/"},
        {u"/a/./b", u"/a/./b", u"/a/./b"},
        {u"\\\\a", u"//a", u"//a"},
        {u"..\\lib\\x", u"/../lib/x", u"../lib/x"},
        {u"D:\\dir", u"/D:/dir", u"D:/dir"},
        {u"Mixed/Case", u"/Mixed/Case", u"Mixed/Case"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manager.normalizePath(c.path), c.normalized) << opc::toUDEString(c.path);
        EXPECT_EQ(manager.normalizeLinkTarget(c.path), c.target) << opc::toUDEString(c.path);
    }
}

TEST_F(FileSystemManagerTest, AddingCreatesMissingFoldersAndRefusesDuplicates) {
    // The path is normalized before anything is looked up, so a\b\c.txt becomes /a/b/c.txt and its
    // two folders are created on the way.
    const FileSystemEntry file = addBytes(u"a\\b\\c.txt", "abc", u"application/octet-stream");
    EXPECT_EQ(file.getPathName(), u"/a/b/c.txt");
    for (const std::u16string folder : {u"/a", u"/a/b"}) {
        const FileSystemEntry entry = manager.getEntry(folder);
        EXPECT_TRUE(entry.isFolder());
        // Folders that come into being this way have unknown attributes, since nothing was said
        // about them.
        EXPECT_EQ(entry.getPermissions(), FileSystemEntry::getUnknownPermissions());
        EXPECT_EQ(entry.getLastModifiedTime(), FileSystemEntry::getUnknownTime());
    }
    EXPECT_THROW_MESSAGE(manager.createFolder(u"/a"), FileSystemEntryAlreadyExists,
                         "File system entry already exists: /a");
    EXPECT_THROW_MESSAGE(manager.createFolder(u"/"), FileSystemEntryAlreadyExists,
                         "File system entry already exists: /");
    // The empty path normalizes to "/", and the root is there from the start.
    EXPECT_THROW_MESSAGE(manager.createFolder(u""), FileSystemEntryAlreadyExists,
                         "File system entry already exists: /");
    // Normalized before the duplicate check, so leaving out the leading slash does not get round
    // it.
    EXPECT_THROW_MESSAGE(manager.createLink(u"a/b/c.txt", u"x"), FileSystemEntryAlreadyExists,
                         "File system entry already exists: /a/b/c.txt");
    // The duplicate check comes before the disk file is opened.
    EXPECT_THROW_MESSAGE(manager.addFile(u"/no/such/file", u"/a/b/c.txt"), FileSystemEntryAlreadyExists,
                         "File system entry already exists: /a/b/c.txt");
    EXPECT_EQ(faultyDisk.count(Call::CreateInputStream), 0u);
}

// Each add is refused before anything changes: no node, no part, no disk access, not dirty.
TEST_F(FileSystemManagerTest, RefusesPathsTheTreeOrTheManifestCannotHoldFaithfully) {
    manager.createFile(u"/f", binary(), FileSystemEntry::getUnknownPermissions(), FileSystemEntry::getUnknownTime());
    manager.createLink(u"/l", u"f");
    package->save();
    // The save must have cleared the flag, otherwise the check after the loop would say nothing
    // about the refused adds.
    ASSERT_FALSE(manager.isDirty());
    const std::size_t parts = package->getParts().size();
    // The source file exists, so an add that came as far as opening it would succeed and be
    // counted.
    disk.addFile(u"/disk.bin", "bytes");

    const std::string invalid = "Invalid file system path: ";
    const std::string belowLeaf = "Parent of file system entry is not a folder: ";
    const std::u16string tooLong = u"/" + std::u16string(4096, u'a');
    std::u16string tooDeep;
    // These are 1025 levels in 2050 characters, about half as long as tooLong, so this row is
    // about depth and not length.
    for (int i = 0; i < 1025; ++i) tooDeep += u"/a";
    // The messages give the path as normalized: ..\b is reported as /../b. XML 1.0 does not allow
    // the characters U+0001 and U+FFFF, so a manifest could not hold them. The last two rows have
    // a file and a link as ancestor, the link two levels up.
    const struct {
        std::u16string path;
        std::string message;
    } cases[] = {
        {u"/a//b", invalid + "/a//b"},
        {u"/a/", invalid + "/a/"},
        {u"/./a", invalid + "/./a"},
        {u"/a/../b", invalid + "/a/../b"},
        {u"..\\b", invalid + "/../b"},
        {u"/a\x0001", invalid + "/a\x01"},
        {u"/a\xFFFF", invalid + opc::toUDEString(u"/a\xFFFF")},
        {tooLong, invalid + opc::toUDEString(tooLong)},
        {tooDeep, invalid + opc::toUDEString(tooDeep)},
        {u"/f/x", belowLeaf + "/f/x"},
        {u"/l/x/y", belowLeaf + "/l/x/y"},
    };
    // Each path goes through all five ways to add an entry, which must agree on the message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THROW_MESSAGE(manager.createFolder(c.path), opc::Exception, c.message);
        EXPECT_THROW_MESSAGE(manager.createLink(c.path, u"t"), opc::Exception, c.message);
        EXPECT_THROW_MESSAGE(manager.createFile(c.path, binary(), FileSystemEntry::getUnknownPermissions(),
                                                FileSystemEntry::getUnknownTime()),
                             opc::Exception, c.message);
        EXPECT_THROW_MESSAGE(addBytes(c.path, "x", u"text/plain"), opc::Exception, c.message);
        EXPECT_THROW_MESSAGE(manager.addFile(u"/disk.bin", c.path), opc::Exception, c.message);
    }
    EXPECT_EQ(faultyDisk.count(Call::CreateInputStream), 0u);
    EXPECT_EQ(package->getParts().size(), parts);
    EXPECT_FALSE(manager.isDirty());
    // Only the two entries from the start are left; in particular no folder from the valid
    // beginning of a refused path, such as /a, was created.
    EXPECT_EQ(pathsOf(manager.getChildren(u"/")), (std::vector<std::u16string>{u"/f", u"/l"}));
}

// A manifest from elsewhere may put entries below a file. Every ancestor is checked, past
// the folders that stand between the new path and the file.
TEST_F(FileSystemManagerPackageTest, RefusesPathsBelowAFileAboveExistingFolders) {
    writePart(*package, u"/fsroot/x", u"application/octet-stream", "x");
    // Loading creates the folder /a/b between the file /a and the file /a/b/c, a state that the
    // adding methods do not allow. Both entries name the same part.
    addManifest(*package, manifestXml({{"/a", "/fsroot/x", "File", ""}, {"/a/b/c", "/fsroot/x", "File", ""}}));
    FileSystemManager manager(*package);
    // The direct parent really is a folder, so a check that looked no further up would accept the
    // new path.
    ASSERT_TRUE(manager.getEntry(u"/a/b").isFolder());
    EXPECT_THROW_MESSAGE(manager.createFolder(u"/a/b/d"), opc::Exception,
                         "Parent of file system entry is not a folder: /a/b/d");
    EXPECT_FALSE(manager.hasEntry(u"/a/b/d"));
}

TEST_F(FileSystemManagerTest, RefusesLinkTargetsTheManifestCannotCarry) {
    // The targets with a percent sign lack the two hexadecimal digits that an escape needs: one
    // ends after the sign, the other goes on with zz. The others hold a control character and
    // square brackets.
    for (const std::u16string target : {u"a\x0001", u"50%", u"a%zz", u"a[1]"}) {
        EXPECT_THROW_MESSAGE(manager.createLink(u"/l", target), opc::Exception,
                             "Invalid link target: " + opc::toUDEString(target));
    }
    EXPECT_FALSE(manager.hasEntry(u"/l"));
    EXPECT_FALSE(manager.isDirty());
    // A target that names nothing, or nothing at all, is only text.
    EXPECT_EQ(manager.getLinkTarget(manager.createLink(u"/empty", u"")), u"");
    // The backslash is turned but no leading slash is added, so a relative target stays relative.
    EXPECT_EQ(manager.getLinkTarget(manager.createLink(u"/drive", u"D:\\dir")), u"D:/dir");
    EXPECT_EQ(manager.getLinkTarget(manager.createLink(u"/up", u"..\\lib\\x")), u"../lib/x");
}

TEST_F(FileSystemManagerTest, AddsDiskFilesWithTheirAttributesAndTextAsUTF8) {
    // Under this encoding the byte E9 is é, which the package must store as C3 A9.
    const qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    disk.addFile(u"/in/notes.txt", "caf\xE9\n");
    disk.addFile(u"/in/data.bin", std::string("\x00\xE9\xFF", 3));
    boost::system::error_code code;
    // Set on disk and not through faultyDisk, so that the log read below holds the manager's calls
    // alone.
    disk.setPermissions(u"/in/notes.txt", static_cast<opc::Perms::Perms_tag>(0640), code);
    disk.setLastModifiedTime(u"/in/notes.txt", kTime, code);
    ASSERT_FALSE(code);

    const FileSystemEntry text = manager.addFile(u"/in/notes.txt", u"docs\\notes.txt");
    EXPECT_EQ(text.getContentName(), u"/fsroot/docs/notes.txt");
    EXPECT_EQ(text.getPermissions(), 0640);
    EXPECT_EQ(text.getLastModifiedTime(), kTime);
    const opc::model::Part part = package->getPart(opc::model::PartName(u"/fsroot/docs/notes.txt"));
    EXPECT_EQ(part.getContentType(), opc::model::ContentType(u"text/plain;charset=utf-8"));
    EXPECT_EQ(readPart(*package, u"/fsroot/docs/notes.txt"), "caf\xC3\xA9\n");

    const FileSystemEntry binary = manager.addFile(u"/in/data.bin", u"/data.bin");
    // The byte E9 would become two bytes if this file were taken for text; unchanged bytes show
    // that it was not.
    EXPECT_EQ(readPart(*package, binary.getContentName()), std::string("\x00\xE9\xFF", 3));
    EXPECT_NE(package->getPart(opc::model::PartName(binary.getContentName())).getContentType().getType(), u"text");

    // Permissions are read before the time, both after the file was opened.
    std::vector<Call> order;
    // Questions about the extension are filtered out, because only the order of opening and the
    // two attribute calls is being fixed.
    for (const auto& record : faultyDisk.calls())
        if (record.path == u"/in/notes.txt" && record.call != Call::GetExtension) order.push_back(record.call);
    EXPECT_EQ(order, (std::vector<Call>{Call::CreateInputStream, Call::GetPermissions, Call::GetLastModifiedTime}));
    EXPECT_TRUE(manager.isDirty());
}

TEST_F(FileSystemManagerTest, DiskFailuresChangeNothing) {
    disk.addFile(u"/x.bin", "x");
    const boost::system::error_code denied(EACCES, boost::system::system_category());
    const struct {
        Call call;
        std::string message;
    } cases[] = {
        {Call::GetPermissions, "Could not get permissions: " + denied.message()},
        {Call::GetLastModifiedTime, "Could not get last modified time: " + denied.message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case has its own wrapper and manager, so one case's fault does not reach the next.
        // All of them can use the path /x.bin because a failed add leaves it free.
        qxtest::FaultInjectingFileSystemOps source(disk);
        source.failAll(c.call, denied);
        FileSystemManager failing(*package, source, disk);
        try {
            failing.addFile(u"/x.bin", u"/x.bin");
            ADD_FAILURE() << "nothing thrown";
        } catch (const opc::Exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            // The code the disk gave must be kept in the exception, not just be part of the
            // message text.
            EXPECT_EQ(error.getErrorCode(), denied);
        }
        EXPECT_FALSE(failing.hasEntry(u"/x.bin"));
        EXPECT_FALSE(failing.isDirty());
        EXPECT_FALSE(hasPart(*package, u"/fsroot/x.bin"));
    }
    try {
        manager.addFile(u"/missing.bin", u"/m.bin");
        ADD_FAILURE() << "nothing thrown";
    } catch (const CouldNotOpenFile&) {
    }
    EXPECT_FALSE(manager.hasEntry(u"/m.bin"));
    // Opening comes first and ends the add when it fails, so the attributes are not asked for.
    EXPECT_EQ(faultyDisk.count(Call::GetPermissions), 0u);
}

// The manager's own local accessor opens the file and answers permissions and time from one
// stat of it; the result, stored bytes and type, or the exception with its message and code,
// must be what a caller's wrapper of the local accessor gets from opening and the two calls.
TEST_F(FileSystemManagerPackageTest, LocalDiskFilesGetWhatTheTwoCallsGive) {
    qxtest::writeFile(dir.file("notes.txt"), "caf\xC3\xA9\n");
    qxtest::writeFile(dir.file("data.bin"), "x");
    ASSERT_EQ(::chmod(dir.file("notes.txt").c_str(), 0640), 0);
    // The extra 4 sets the set-user-ID bit, so the comparison also covers a mode beyond the usual
    // nine bits.
    ASSERT_EQ(::chmod(dir.file("data.bin").c_str(), 04755), 0);
    // The first time, that of last access, is left as it is. The second has nanoseconds, to see
    // how both ways cut them down.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("notes.txt").c_str(), times, 0), 0);
    ASSERT_EQ(::symlink("notes.txt", dir.file("link.txt").c_str()), 0);
    // A folder with the extension of a text file: whatever opening it gives, both ways must report
    // the same.
    ASSERT_EQ(::mkdir(dir.file("folder.txt").c_str(), 0755), 0);
    std::vector<std::string> files = {dir.file("notes.txt"), dir.file("data.bin"), dir.file("link.txt"),
                                      dir.file("missing.txt"), dir.file("folder.txt")};
    // A time beyond the years a ptime holds fails the time alone; tmpfs keeps one.
    const std::string far = "/dev/shm/qx-manager-times-" + std::to_string(::getpid()) + ".txt";
    // O_EXCL makes sure that no existing file is taken over. If the file cannot be created there,
    // the test goes on without this case.
    const int fd = ::open(far.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::close(fd);
        // This many seconds after 1970 falls roughly in the year 14645, while a ptime ends with
        // 9999.
        const struct timespec farTimes[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(400000000000), 0}};
        if (::utimensat(AT_FDCWD, far.c_str(), farTimes, 0) == 0) files.push_back(far);
    }
    // Puts everything an add can show into one string, either the attributes, type and stored
    // bytes or the exception's type, message and code, so that one comparison covers both success
    // and failure.
    const auto outcome = [](FileSystemManager& manager, opc::model::Package& into,
                            const std::string& file) -> std::string {
        try {
            const std::string name = file.substr(file.rfind('/') + 1);
            // The entry is named after the last part of the path, so both packages get the same
            // names and the results can be compared.
            const FileSystemEntry entry =
                manager.addFile(opc::toString(file, false), u"/" + opc::toString(name, false));
            const opc::model::Part part = into.getPart(opc::model::PartName(entry.getContentName()));
            return std::to_string(entry.getPermissions()) + " " +
                   boost::posix_time::to_iso_extended_string(entry.getLastModifiedTime()) + " " +
                   opc::toUTF8(part.getContentType().toString()) + " " + readPart(into, entry.getContentName());
        } catch (const opc::Exception& error) {
            return std::string(typeid(error).name()) + ": " + error.what() + " (" +
                   std::to_string(error.getErrorCode().value()) + ")";
        }
    };
    opc::LocalFileSystemOps local;
    // Forwards every call to the same local accessor but is a different type, which makes the
    // second manager take the general way with separate calls.
    opc::ForwardingFileSystemOps wrapped(local);
    const std::unique_ptr<opc::model::Package> other = opc::model::Package::create(dir.file("other.opc"));
    FileSystemManager oneStat(*package);
    FileSystemManager twoCalls(*other, wrapped, local);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string got = outcome(oneStat, *package, file);
        EXPECT_EQ(got, outcome(twoCalls, *other, file));
        // A link gives what it points to.
        if (file == dir.file("link.txt")) {
            // 416 is octal 0640 in decimal. Of the 123456789 nanoseconds the six digits of a
            // microsecond remain, cut and not rounded.
            EXPECT_EQ(got, "416 2023-11-14T22:13:20.123456 text/plain;charset=utf-8 caf\xC3\xA9\n");
        }
    }
    // The descriptor was closed long ago; its number just tells that the file was created and has
    // to be removed.
    if (fd >= 0) ::unlink(far.c_str());
}

TEST_F(FileSystemManagerTest, PartNamesAreUniqueWithoutPilingUpSuffixes) {
    // The number goes before the last dot of the whole name, even if that dot is in a folder, or
    // at the end when there is none. It counts up from the plain name, so a taken b_1.txt leads to
    // b_2.txt and not to b_1_1.txt. The last row shows a space being escaped while + and @ stay.
    const struct {
        std::u16string path;
        std::vector<std::u16string> taken;
        std::u16string expected;
    } cases[] = {
        {u"/a/b.txt", {}, u"/fsroot/a/b.txt"},
        {u"/a/b.txt", {u"/fsroot/a/b.txt"}, u"/fsroot/a/b_1.txt"},
        {u"/a/b.txt", {u"/fsroot/a/b.txt", u"/fsroot/a/b_1.txt"}, u"/fsroot/a/b_2.txt"},
        {u"/a/b.tar.gz", {u"/fsroot/a/b.tar.gz"}, u"/fsroot/a/b.tar_1.gz"},
        {u"/my.dir/notes", {u"/fsroot/my.dir/notes"}, u"/fsroot/my_1.dir/notes"},
        {u"/a/notes", {u"/fsroot/a/notes", u"/fsroot/a/notes_1"}, u"/fsroot/a/notes_2"},
        {u"/a/.profile", {u"/fsroot/a/.profile"}, u"/fsroot/a/_1.profile"},
        // Part names match without regard to case.
        {u"/a/B.txt", {u"/fsroot/a/b.txt"}, u"/fsroot/a/B_1.txt"},
        {u"/a b/c+d@e", {}, u"/fsroot/a%20b/c+d@e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toUDEString(c.path));
        qxtest::TempDir scratch;
        const std::unique_ptr<opc::model::Package> fresh = opc::model::Package::create(scratch.file("p.opc"));
        // The taken names are plain parts without entries in the tree, so it is the package, not
        // the tree, that shows them to be in use.
        for (const std::u16string& name : c.taken) writePart(*fresh, name, u"application/octet-stream", "old");
        FileSystemManager local(*fresh);
        const FileSystemEntry entry =
            local.createFile(c.path, binary(), FileSystemEntry::getUnknownPermissions(), FileSystemEntry::getUnknownTime());
        EXPECT_EQ(entry.getContentName(), c.expected);
        EXPECT_TRUE(hasPart(*fresh, c.expected));
        // The parts that were there keep their content.
        for (const std::u16string& name : c.taken) EXPECT_EQ(readPart(*fresh, name), "old");
    }
}

TEST_F(FileSystemManagerTest, SourcesAreCopiedWithTheirContentType) {
    const FileSystemEntry entry = addBytes(u"/s.dat", "payload", u"application/x-thing; b=2");
    EXPECT_EQ(entry.getPermissions(), FileSystemEntry::getUnknownPermissions());
    EXPECT_EQ(entry.getLastModifiedTime(), FileSystemEntry::getUnknownTime());
    EXPECT_EQ(readPart(*package, u"/fsroot/s.dat"), "payload");
    // The space after the semicolon makes no difference when content types are compared.
    EXPECT_EQ(package->getPart(opc::model::PartName(u"/fsroot/s.dat")).getContentType(),
              opc::model::ContentType(u"application/x-thing;b=2"));

    // An empty source is still a file with its attributes.
    const FileSystemEntry known = addBytes(u"/k.dat", "", u"application/octet-stream",
                                           static_cast<opc::Perms::Perms_tag>(0750), kTime);
    EXPECT_EQ(known.getPermissions(), 0750);
    EXPECT_EQ(manager.getEntry(u"/k.dat").getLastModifiedTime(), kTime);
}

// A source that gives its type but fails when its bytes are asked for.
class BrokenSource : public IContentSource {
public:
    opc::model::ContentType getContentType() override { return opc::model::ContentType(u"text/plain"); }
    // The type is available, so the add gets past that point and fails when it comes to copying.
    opc::InputStream& getInputStream() override { throw opc::Exception("broken source", {}); }
};

std::vector<std::u16string> partNames(opc::model::Package& package) {
    std::vector<std::u16string> names;
    for (const opc::model::Part& part : package.getParts()) names.push_back(part.getName().toString());
    return names;
}

// Each way an add can fail once the part exists: the part goes, the entry and its folders
// never come, and the next save stores nothing of it.
TEST_F(FileSystemManagerTest, AFailedAddLeavesTheTreeAndThePackageAsTheyWere) {
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // the next letter is an e.
    const std::string latin1Text = "caf\xE9 cr\xE8me br\xFBl\xE9" "e, \xE0 la carte";
    disk.addFile(u"/in/data.bin", std::string(5000, 'b'));
    disk.addFile(u"/in/notes.txt", std::string(5000, 't'));
    disk.addFile(u"/in/latin1.txt", latin1Text);
    manager.createFolder(u"/kept");
    package->save();
    // Taken after the save, so that the list includes what the save itself writes and can be
    // compared with the saved package at the end.
    const std::vector<std::u16string> before = partNames(*package);
    ASSERT_FALSE(manager.isDirty());

    BrokenSource broken;
    // The rows stop an add at different stages of copying. The fifth one's text is 29 bytes long,
    // so a budget of 30 covers the first reading and leaves one byte for the second.
    const struct {
        std::string name;
        std::string encoding;
        std::size_t readBudget;  // bytes the disk streams give before they fail
        std::function<void()> add;
    } cases[] = {
        {"source without a stream", "UTF-8", 0,
         [&] { manager.addFile(broken, u"/new/dir/f.txt", static_cast<opc::Perms::Perms_tag>(0644), kTime); }},
        {"binary file", "UTF-8", 100, [&] { manager.addFile(u"/in/data.bin", u"/new/dir/f.bin"); }},
        {"text checked on its way", "UTF-8", 100, [&] { manager.addFile(u"/in/notes.txt", u"/new/dir/f.txt"); }},
        {"text read whole", "ISO-8859-1", 100, [&] { manager.addFile(u"/in/notes.txt", u"/new/dir/f.txt"); }},
        // Read once whole, found not to be UTF-8, and the second reading fails.
        {"text stored as it is", "UTF-8", latin1Text.size() + 1,
         [&] { manager.addFile(u"/in/latin1.txt", u"/new/dir/f.txt"); }},
        {"caller's file source", "UTF-8", 100,
         [&] {
             FileContentSource source(u"/in/data.bin", faultyDisk);
             manager.addFile(source, u"/new/dir/f.bin", static_cast<opc::Perms::Perms_tag>(0644), kTime);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qxtest::ScopedDefaultEncoding encoding(c.encoding);
        // Set again for each case, since the case before has used up its budget.
        faultyDisk.breakInputStreamsAfter(c.readBudget);
        EXPECT_THROW(c.add(), opc::Exception);
        // Checking the topmost folder is enough: if /new is missing, nothing below it can be
        // there.
        EXPECT_FALSE(manager.hasEntry(u"/new"));
        EXPECT_EQ(partNames(*package), before);
        EXPECT_FALSE(manager.isDirty());
    }

    // What was there before survives a save; nothing of the failed adds does.
    manager.createFolder(u"/after");
    package->save();
    const std::unique_ptr<opc::model::Package> saved = opc::model::Package::open(packagePath(), true);
    FileSystemManager reread(*saved);
    // /kept was created first but comes second: the reread tree has the entries in path order, not
    // in the order they were added.
    EXPECT_EQ(pathsOf(reread.getChildren(u"/")), (std::vector<std::u16string>{u"/after", u"/kept"}));
    // The new folder has no part of its own, so it adds no name to the list.
    EXPECT_EQ(partNames(*saved), before);
}

// Text that is not valid in the user's encoding (here ISO-8859-1 text where UTF-8 is
// expected) would lose its bytes to replacement characters: it is stored as it is, under
// the type the extension gives, which reading and extraction pass on unchanged.
TEST_F(FileSystemManagerTest, TextThatIsNotValidInTheUsersEncodingRoundTripsByteForByte) {
    const qxtest::ScopedDefaultEncoding utf8("UTF-8");
    // Under UTF-8 the byte E8 must be followed by continuation bytes, and here an m follows, so
    // the strict decoder refuses the text.
    const std::string latin1Text = "Cr\xE8me br\xFBl\xE9" "e \xE0 5\x80 \xA9";
    disk.addFile(u"/in/latin1.txt", latin1Text);
    const FileSystemEntry entry = manager.addFile(u"/in/latin1.txt", u"/latin1.txt");
    const opc::model::Part part = package->getPart(opc::model::PartName(entry.getContentName()));
    // No charset is declared, which is what makes reading and extraction leave the bytes alone.
    EXPECT_EQ(part.getContentType().toString(), u"text/plain");
    EXPECT_EQ(readPart(*package, entry.getContentName()), latin1Text);

    package->save();
    const std::unique_ptr<opc::model::Package> saved = opc::model::Package::open(packagePath(), true);
    FileSystemManager reread(*saved, disk, disk);
    // Writes into the same memory disk the file came from, but below /out, so the original is not
    // overwritten.
    reread.extractAll(u"/out", RestoreMode::ContentOnly);
    EXPECT_EQ(disk.fileContent(u"/out/latin1.txt"), latin1Text);
}

// What the plain steps store for a disk text file: the text transform's output and type, or
// the bytes as they are when the strict decoder refuses them.
struct Stored {
    std::string bytes;
    std::u16string type;
};

Stored storedByThePlainSteps(const std::string& bytes) {
    try {
        // The converted text is dropped; what counts is whether the strict decoder throws.
        qf::i18n::codecvt_string_to_ustring(std::string(), false).convert(bytes.data(), bytes.size());
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        return {bytes, u"text/plain"};
    } catch (const qf::i18n::CvtExceptionBase&) {
        // Not a question of the text: the transform says what comes of it.
    }
    // Declared before the transform, which reads from it through its source until the result is
    // complete.
    std::istringstream in(bytes);
    UDEToUTF8Transform transform(std::make_unique<StreamContentSource>(in, getTextContentType()));
    return {readSource(transform), opc::model::ContentType(transform.getContentType().toString()).toString()};
}

std::string extractedByThePlainSteps(const std::string& utf8) {
    std::istringstream in(utf8);
    // The counterpart for extraction: the transform alone turns declared UTF-8 into the user's
    // encoding, ill-formed input included.
    UTF8ToUDETransform transform(
        std::make_unique<StreamContentSource>(in, opc::model::ContentType(u"text/plain;charset=utf-8")));
    return readSource(transform);
}

std::string repeated(const std::string& piece, std::size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    // Cut to the exact size, even inside a character: 3 * 65536 bytes of the 20-byte mixed text
    // end 8 bytes into a piece, after two of the three bytes of the euro sign.
    text.resize(size);
    return text;
}

// Adding and extracting take shorter ways where re-encoding changes nothing (UTF-8 to UTF-8)
// and re-encode without the transform elsewhere: each must give the bytes of the plain steps.
// The chunk size is 64 KiB, so the large rows put characters and faults across its edges.
TEST_F(FileSystemManagerTest, TextFastPathsGiveTheBytesOfThePlainSteps) {
    // Must equal kChunkSize of the code under test, or the edge rows no longer meet a chunk edge.
    const std::size_t chunk = 64 * 1024;
    // Has characters of one, two, three and four bytes, 20 bytes in all.
    const std::string mixed = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 text\n";
    struct Input {
        std::string name;
        std::string bytes;
    };
    // For the edge rows the number of leading letters decides the split. With chunk - 2 of them,
    // the four-byte character has two bytes on each side; with chunk - 4, the three-byte character
    // and the b fill the first chunk exactly; with chunk - 1, the truncated character is split
    // after its first byte.
    std::vector<Input> inputs = {
        {"empty", ""},
        {"ascii", "plain text\n"},
        {"multi-byte", mixed},
        {"byte-order mark", "\xEF\xBB\xBF" "bom"},
        {"latin-1", "caf\xE9"},
        {"truncated at the end", "abc\xE2\x82"},
        {"truncated inside", "abc\xE2\x82x"},
        {"overlong", "\xC0\xAF \xE0\x80\xAF"},
        {"surrogate", "a\xED\xA0\x80z"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"stray continuation", "\x80\xBF"},
        {"large", repeated(mixed, 5 * chunk + 17)},
        {"large, ill-formed late", repeated(mixed, 3 * chunk) + "\xFF" + repeated(mixed, chunk)},
        {"large, a character across the first edge", std::string(chunk - 2, 'a') + "\xF0\x9F\x98\x80" + "b"},
        {"large, a character across the carried edge", std::string(chunk - 4, 'a') + "\xE2\x82\xAC" + "b"},
        {"large, truncated across the edge", std::string(chunk - 1, 'a') + "\xE2\x82"},
    };
    // ASCII is skipped in blocks of 16 and 8 bytes: a letter beyond ASCII or a fault at every
    // place in and across two blocks and the tail, up to the last byte.
    for (std::size_t at = 0; at <= 34; ++at) {
        // 34 places are two blocks of 16 and a tail of 2. At 15, the two bytes of é lie on either
        // side of the first block's end; at 34, nothing follows the letter.
        const std::string before(at, 'a');
        const std::string after(34 - at, 'b');
        inputs.push_back({"letter at " + std::to_string(at), before + "\xC3\xA9" + after});
        inputs.push_back({"bad byte at " + std::to_string(at), before + "\xFF" + after});
        // Nothing is put behind it, so the text ends with two bytes of a three-byte character.
        inputs.push_back({"truncated at " + std::to_string(at), before + "\xE2\x82"});
    }
    // With UTF-8 the short ways without re-encoding are taken, with ISO-8859-1 the direct
    // re-encoding.
    for (const std::string encoding : {"UTF-8", "ISO-8859-1"}) {
        const qxtest::ScopedDefaultEncoding scoped(encoding);
        int n = 0;
        for (const Input& input : inputs) {
            SCOPED_TRACE(encoding + ", " + input.name);
            // One manager and one disk serve all rows, so the encoding and a running number keep
            // the names apart; a repeated name would be refused as a duplicate.
            const std::u16string name = u"/" + opc::toString(encoding + std::to_string(n++), true);
            disk.addFile(u"/in" + name + u".txt", input.bytes);

            const Stored expected = storedByThePlainSteps(input.bytes);
            const FileSystemEntry added = manager.addFile(u"/in" + name + u".txt", name + u".txt");
            EXPECT_EQ(readPart(*package, added.getContentName()), expected.bytes);
            EXPECT_EQ(package->getPart(opc::model::PartName(added.getContentName())).getContentType().toString(),
                      expected.type);

            // A part that declares UTF-8 whatever it holds, as a package from elsewhere may.
            const FileSystemEntry declared = addBytes(name + u".utf8", input.bytes, u"text/plain;charset=utf-8");
            manager.extractEntry(u"/out", added, RestoreMode::ContentOnly);
            manager.extractEntry(u"/out", declared, RestoreMode::ContentOnly);
            // Holds for every input: valid text is converted there and back, and invalid text is
            // stored without a charset and so comes out unchanged.
            EXPECT_EQ(disk.fileContent(u"/out" + name + u".txt"), input.bytes) << "round trip";
            // No round trip is claimed here: the type says UTF-8 even if the bytes are not, and
            // what the transform makes of them is the measure.
            EXPECT_EQ(disk.fileContent(u"/out" + name + u".utf8"), extractedByThePlainSteps(input.bytes));
        }
    }
}

// Only the text decides between re-encoding and storing as it is; any other failure (an
// encoding the converters do not know) is left to the transform, which reports it.
TEST(FileSystemManagerText, LeavesFailuresOtherThanTheTextsToTheTransform) {
    // E9 opens a three-byte sequence in UTF-8 and nothing follows it, so the strict decoder
    // refuses the text. In ISO-8859-1 the same byte is a whole letter.
    const opc::ByteArray latin1{'c', 'a', 'f', 0xE9};
    // The unknown name makes the converter fail with something other than CvtInvalidCharacter,
    // which reencodeToUTF8 reports as PlainSteps and not as a fault of the text.
    const struct {
        std::string encoding;
        opc::qxservices::detail::Reencoded outcome;
    } cases[] = {
        {"UTF-8", opc::qxservices::detail::Reencoded::NotValid},
        {"ISO-8859-1", opc::qxservices::detail::Reencoded::Done},
        {"X-NO-SUCH-ENCODING", opc::qxservices::detail::Reencoded::PlainSteps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const qxtest::ScopedDefaultEncoding encoding(c.encoding);
        opc::qxservices::detail::TextBuffer out;
        EXPECT_EQ(opc::qxservices::detail::reencodeToUTF8(latin1, out), c.outcome);
    }
}

TEST_F(FileSystemManagerTest, CreatedFilesAreWrittenAsTheyAre) {
    const opc::model::ContentType type(u"text/plain");
    const FileSystemEntry entry =
        manager.createFile(u"/c.txt", type, FileSystemEntry::getUnknownPermissions(), FileSystemEntry::getUnknownTime());
    // createFile makes the part at once, with no content, so the entry can be read before anything
    // is written.
    EXPECT_EQ(readPart(*package, entry.getContentName()), "");
    const std::string bytes = "caf\xC3\xA9";
    // Every call of getFileOutputStream starts the content anew: one stream for the whole write.
    opc::OutputStream& out = manager.getFileOutputStream(entry);
    out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    out.flush();
    // The type is text, yet the bytes are stored as written: this stream does no re-encoding.
    EXPECT_EQ(readPart(*package, entry.getContentName()), bytes);
    EXPECT_EQ(package->getPart(opc::model::PartName(entry.getContentName())).getContentType(), type);
}

TEST_F(FileSystemManagerTest, ReadingReencodesWhatTheContentTypeDeclaresAsUTF8) {
    const qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    const std::string utf8 = "caf\xC3\xA9";
    // The parameter decides, not the main type: application/x-own is re-encoded and plain
    // text/plain is not. Letter case is ignored but utf8 without the hyphen does not match, and an
    // encoding parameter hides a charset beside it. Once the content is re-encoded, the parameter
    // is gone from the type that is read.
    const struct {
        std::u16string type;
        bool reencoded;
        std::u16string typeRead;
    } cases[] = {
        {u"text/plain;charset=utf-8", true, u"text/plain"},
        {u"text/xml;encoding=UTF-8", true, u"text/xml"},
        {u"application/x-own;charset=Utf-8", true, u"application/x-own"},
        {u"text/plain;encoding=utf8", false, u"text/plain;encoding=utf8"},
        {u"text/plain;encoding=latin1;charset=utf-8", false, u"text/plain;encoding=latin1;charset=utf-8"},
        {u"text/plain", false, u"text/plain"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toUDEString(c.type));
        const FileSystemEntry entry = addBytes(u"/f" + opc::toString(std::to_string(n++), true), utf8, c.type);
        const std::unique_ptr<IContentSource> decoded = manager.getFileContentSource(entry, false);
        EXPECT_EQ(decoded->getContentType(), opc::model::ContentType(c.typeRead));
        // With ISO-8859-1 as default, the two bytes of é become E9; a type that does not declare
        // UTF-8 gives both bytes back.
        EXPECT_EQ(readSource(*decoded), c.reencoded ? std::string("caf\xE9") : utf8);
        // Passing true asks for the part as stored, so both the declared type and the bytes stay
        // as they are.
        const std::unique_ptr<IContentSource> raw = manager.getFileContentSource(entry, true);
        EXPECT_EQ(raw->getContentType(), opc::model::ContentType(c.type));
        EXPECT_EQ(readSource(*raw), utf8);
    }
}

TEST_F(FileSystemManagerTest, ContentAccessChecksTheKindOfEntry) {
    const FileSystemEntry file = addBytes(u"/d/f", "x", u"text/plain");
    const FileSystemEntry link = manager.createLink(u"/l", u"d/f");
    // The root, a folder and a link are refused alike. A link is not followed, even though this
    // one names a file.
    for (const FileSystemEntry& notAFile : {manager.getRoot(), manager.getEntry(u"/d"), link}) {
        EXPECT_THROW_MESSAGE(manager.getFileContentSource(notAFile, false), FileSystemEntryMustBeFile,
                             "File system entry must be a file");
        EXPECT_THROW_MESSAGE(manager.getFileOutputStream(notAFile), FileSystemEntryMustBeFile,
                             "File system entry must be a file");
    }
    for (const FileSystemEntry& notALink : {manager.getRoot(), manager.getEntry(u"/d"), file})
        EXPECT_THROW_MESSAGE(manager.getLinkTarget(notALink), FileSystemEntryMustBeLink,
                             "File system entry must be a symbolic link");
    EXPECT_EQ(manager.getLinkTarget(link), u"d/f");

    // An entry from another package names a part this one does not hold.
    const FileSystemEntry stranger(FileSystemNode::makeFile(u"/s", u"/fsroot/elsewhere",
                                                            FileSystemEntry::getUnknownPermissions(),
                                                            FileSystemEntry::getUnknownTime()));
    EXPECT_THROW(manager.getFileContentSource(stranger, true), opc::model::PartNotFound);
}

}  // namespace
}  // namespace qxmanager_test
