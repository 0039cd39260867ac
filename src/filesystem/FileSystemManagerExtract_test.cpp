/*
 * Checks what extraction leaves at the destination, which accessor calls it makes and which
 * exception each failure turns into. One fixture extracts into memory through a recording
 * accessor, so tests can compare the exact calls or make a chosen one fail. The other extracts
 * into a real temporary folder and compares a listing of everything beside the destination with
 * one taken beforehand. Trees come either from adding entries to a manager or from a manifest
 * written straight into the package, which can hold names that adding refuses.
 */
#include "filesystem/FileSystemManagerTestSupport.h"

#include <opc/Exception.h>
#include <opc/model/Exceptions.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/StreamContentSource.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>
#include <qxtest/Expect.h>
#include <qxtest/FaultInjectingFileSystemOps.h>
#include <qxtest/MemoryFileSystemOps.h>
#include <qxtest/ScopedDefaultEncoding.h>
#include <qxtest/TempDir.h>

#include <cerrno>
#include <dirent.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qxmanager_test {
namespace {

using namespace opc::qxservices;
using Call = qxtest::FaultInjectingFileSystemOps::Call;

const boost::posix_time::ptime kTime(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(3));
// Entries with these two values have nothing to restore, and extraction skips the matching
// accessor call.
const opc::Perms::Perms_tag kUnknownPermissions = FileSystemEntry::getUnknownPermissions();
const boost::posix_time::ptime kUnknownTime = FileSystemEntry::getUnknownTime();

// Error codes compare by value and category, so this uses the system category just as extraction
// does. errorOf(0) therefore equals the code that CouldNotCreateFile carries.
boost::system::error_code errorOf(int value) { return boost::system::error_code(value, boost::system::system_category()); }

// Extraction into memory, with every accessor call recorded.
class FileSystemManagerExtractTest : public FileSystemManagerPackageTest {
protected:
    // The defaults give an entry without attributes whose type does not declare UTF-8, so its
    // bytes are copied unconverted. Both the stream and the source end with this call, so addFile
    // has to take the bytes before it returns.
    FileSystemEntry addBytes(const std::u16string& path, const std::string& bytes,
                             const std::u16string& type = u"application/octet-stream",
                             opc::Perms::Perms_tag permissions = kUnknownPermissions,
                             boost::posix_time::ptime time = kUnknownTime) {
        std::istringstream in(bytes);
        StreamContentSource source(in, opc::model::ContentType(type));
        return manager.addFile(source, path, permissions, time);
    }

    // The recorded calls that change the destination, as lines.
    std::vector<std::string> changes() const {
        std::vector<std::string> lines;
        for (const auto& record : recorder.calls()) {
            switch (record.call) {
                // The six changing calls share one line format, for example "createFolders
                // /dest/root".
                case Call::CreateOutputStream:
                case Call::SetPermissions:
                case Call::SetLastModifiedTime:
                case Call::CreateFolder:
                case Call::CreateFolders:
                case Call::CreateSymlink:
                    lines.push_back(std::string(qxtest::FaultInjectingFileSystemOps::name(record.call)) + " " +
                                    opc::toUDEString(record.path));
                    break;
                // Queries such as exists are left out, so the expected lists do not depend on how
                // often extraction asks.
                default:
                    break;
            }
        }
        return lines;
    }

    qxtest::MemoryFileSystemOps disk;
    // Wraps disk and so has to be declared after it; the manager below needs both. Members are
    // initialised in the order of their declaration.
    qxtest::FaultInjectingFileSystemOps recorder{disk};
    // Only calls on the third argument, the destination accessor, are recorded. Tests can prepare
    // or inspect disk directly without adding to the record.
    FileSystemManager manager{*package, disk, recorder};
};

TEST_F(FileSystemManagerExtractTest, AnEmptyTreeCreatesOnlyTheRoot) {
    manager.extractAll(u"/dest/root", RestoreMode::ContentAndAttributes);
    EXPECT_TRUE(disk.isFolder(u"/dest/root"));
    // /dest is missing as well, yet a single createFolders call makes both levels.
    EXPECT_EQ(changes(), std::vector<std::string>{"createFolders /dest/root"});
}

TEST_F(FileSystemManagerExtractTest, WritesEveryLeafBelowTheRoot) {
    // With this default encoding the file declared as UTF-8 goes through the transform, and its C3
    // A9 becomes the single byte E9. The octet-stream file holds the same bytes and keeps both.
    const qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    // Permissions and time are both known here, so the zero counts at the end come from the mode
    // and not from missing values.
    addBytes(u"/a/b/c.txt", "caf\xC3\xA9", u"text/plain;charset=utf-8", static_cast<opc::Perms::Perms_tag>(0600), kTime);
    addBytes(u"/a/raw.bin", "caf\xC3\xA9");
    manager.createFolder(u"/e");
    manager.createLink(u"/a/rel", u"b/c.txt");
    manager.createLink(u"/abs", u"/a/raw.bin");

    manager.extractAll(u"/dest", RestoreMode::ContentOnly);
    EXPECT_EQ(disk.fileContent(u"/dest/a/b/c.txt"), "caf\xE9");
    EXPECT_EQ(disk.fileContent(u"/dest/a/raw.bin"), "caf\xC3\xA9");
    EXPECT_TRUE(disk.isFolder(u"/dest/e"));
    EXPECT_EQ(disk.linkTarget(u"/dest/a/rel"), u"b/c.txt");
    EXPECT_EQ(disk.linkTarget(u"/dest/abs"), u"/dest/a/raw.bin");
    // Nothing but content in this mode, and folders never get attributes.
    EXPECT_EQ(recorder.count(Call::SetPermissions), 0u);
    EXPECT_EQ(recorder.count(Call::SetLastModifiedTime), 0u);
}

TEST_F(FileSystemManagerExtractTest, LeavesComeInCodeUnitOrder) {
    for (const std::u16string path : {u"/a/b", u"/B", u"/a b", u"/a/a"}) addBytes(path, "x");
    manager.extractAll(u"/d", RestoreMode::ContentOnly);
    std::vector<std::u16string> written;
    for (const auto& record : recorder.calls(Call::CreateOutputStream)) written.push_back(record.path);
    // "B" (0x42) sorts before "a" (0x61), and the space in "/a b" (0x20) before the slash in
    // "/a/a" (0x2F). Comparing folder by folder would put "/a/a" and "/a/b" ahead of "/a b".
    EXPECT_EQ(written, (std::vector<std::u16string>{u"/d/B", u"/d/a b", u"/d/a/a", u"/d/a/b"}));
}

TEST_F(FileSystemManagerExtractTest, SetsTheTimeBeforeThePermissionsAndOnlyWhatIsKnown) {
    // The member after lists the calls expected once the stream has been created, without the case
    // number that the loop appends. The last case uses a mode outside the enumeration, which must
    // act like ContentOnly.
    const struct {
        opc::Perms::Perms_tag permissions;
        boost::posix_time::ptime time;
        RestoreMode mode;
        std::vector<std::string> after;
    } cases[] = {
        {static_cast<opc::Perms::Perms_tag>(0640), kTime, RestoreMode::ContentAndAttributes,
         {"setLastModifiedTime /d/f", "setPermissions /d/f"}},
        {kUnknownPermissions, kTime, RestoreMode::ContentAndAttributes, {"setLastModifiedTime /d/f"}},
        {static_cast<opc::Perms::Perms_tag>(0640), kUnknownTime, RestoreMode::ContentAndAttributes,
         {"setPermissions /d/f"}},
        {kUnknownPermissions, kUnknownTime, RestoreMode::ContentAndAttributes, {}},
        {static_cast<opc::Perms::Perms_tag>(0640), kTime, RestoreMode::ContentOnly, {}},
        {static_cast<opc::Perms::Perms_tag>(0640), kTime, static_cast<RestoreMode>(7), {}},
    };
    // Extracting the root entry creates /d up front, so createFolders does not turn up among the
    // calls of the first case.
    manager.extractEntry(u"/d", manager.getRoot(), RestoreMode::ContentOnly);
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const std::u16string path = u"/f" + opc::toString(std::to_string(i), true);
        const FileSystemEntry entry = addBytes(path, "x", u"application/octet-stream", c.permissions, c.time);
        // Drops the calls of the setup and of earlier cases.
        recorder.clearCalls();
        manager.extractEntry(u"/d", entry, c.mode);
        std::vector<std::string> expected{"createOutputStream /d/f"};
        for (std::string line : c.after) expected.push_back(line);
        // Case 0 thus expects createOutputStream, setLastModifiedTime and setPermissions, each on
        // /d/f0 and in this order.
        for (std::string& line : expected) line += std::to_string(i);
        EXPECT_EQ(changes(), expected);
        // The calls are recorded without their arguments, so the value that arrived is read back
        // from disk. Only cases 0 and 1 get here.
        if (c.mode == RestoreMode::ContentAndAttributes && c.time != kUnknownTime) {
            boost::system::error_code code;
            EXPECT_EQ(disk.getLastModifiedTime(u"/d" + path, code), kTime);
        }
    }
}

TEST_F(FileSystemManagerExtractTest, AppliesPermissionsWithoutSetIdAndStickyBits) {
    // 07755 is set-user-id, set-group-id and sticky on top of 0755. Masking with the nine ordinary
    // bits leaves 0755.
    const FileSystemEntry entry = addBytes(u"/tool", "x", u"application/octet-stream",
                                           static_cast<opc::Perms::Perms_tag>(07755), kUnknownTime);
    manager.extractEntry(u"/d", entry, RestoreMode::ContentAndAttributes);
    boost::system::error_code code;
    EXPECT_EQ(disk.getPermissions(u"/d/tool", code), 0755);
}

TEST_F(FileSystemManagerExtractTest, FoldersAreCreatedAloneAndExistingOnesLeftAsTheyAre) {
    addBytes(u"/p/inner/x", "x");
    // The folder has content, but extractEntry takes the folder alone, so /d/p/inner must not
    // appear.
    manager.extractEntry(u"/d", manager.getEntry(u"/p"), RestoreMode::ContentAndAttributes);
    EXPECT_TRUE(disk.isFolder(u"/d/p"));
    boost::system::error_code code;
    EXPECT_FALSE(disk.exists(u"/d/p/inner", code));

    recorder.clearCalls();
    manager.extractEntry(u"/d", manager.getEntry(u"/p"), RestoreMode::ContentAndAttributes);
    // The folder exists now, so extraction returns before createFolder, and even with attributes
    // asked for nothing is changed.
    EXPECT_TRUE(changes().empty());
}

// A caller's accessor says what is a folder: extraction enters folders that were there
// before the call, whether an earlier call or someone else made them.
TEST_F(FileSystemManagerExtractTest, ACallersAccessorEntersFoldersThatWereAlreadyThere) {
    boost::system::error_code code;
    // Made on disk directly, past the recorder and the manager, as if someone else had put the
    // folder there.
    disk.createFolders(u"/d/pre", code);
    ASSERT_FALSE(code);
    const FileSystemEntry x = addBytes(u"/pre/x", "x");
    const FileSystemEntry y = addBytes(u"/pre/deeper/y", "y");
    // Each call starts with no record of folders made earlier, so it has to find /d/pre by asking
    // the accessor. The second call also has to create /d/pre/deeper inside it.
    manager.extractEntry(u"/d", x, RestoreMode::ContentOnly);
    manager.extractEntry(u"/d", y, RestoreMode::ContentOnly);
    manager.extractAll(u"/d", RestoreMode::ContentOnly);
    EXPECT_EQ(disk.fileContent(u"/d/pre/x"), "x");
    EXPECT_EQ(disk.fileContent(u"/d/pre/deeper/y"), "y");
    // Shows that the answer came from the accessor's isFolder and was not worked out in some other
    // way.
    EXPECT_GT(recorder.count(Call::IsFolder), 0u);

    // A link in the way is no folder, even when it leads to one.
    disk.createSymlink(u"/d/pre", u"/d/linked", code);
    ASSERT_FALSE(code);
    // Its parent /d/linked is a link to /d/pre, so a write that followed the link would end up as
    // /d/pre/z. That path is checked below.
    addBytes(u"/linked/z", "z");
    EXPECT_THROW_MESSAGE(manager.extractAll(u"/d", RestoreMode::ContentOnly), CouldNotCreateDestinationParent,
                         "Could not create the destination parent directory: " + errorOf(ENOTDIR).message());
    EXPECT_FALSE(disk.isFile(u"/d/pre/z"));
}

// A full disk, as the local accessor's stream reports it, through every way a file's content
// is written: as stored, and re-encoded with and without the fast path.
TEST_F(FileSystemManagerExtractTest, AFailedWriteNamesTheFileAndCarriesTheSystemsError) {
    const boost::system::error_code full = errorOf(ENOSPC);
    // One case for each branch in extractFileInternal: a plain copy for a type that is not UTF-8,
    // copyUTF8 when type and default encoding are both UTF-8, and the transform when only the type
    // is.
    const struct {
        std::string encoding;
        std::u16string type;
    } cases[] = {
        {"UTF-8", u"application/octet-stream"},
        {"UTF-8", u"text/plain;charset=utf-8"},
        {"ISO-8859-1", u"text/plain;charset=utf-8"},
    };
    // Numbers the paths, because all cases add their file to the same package.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding + " " + opc::toUDEString(c.type));
        const qxtest::ScopedDefaultEncoding encoding(c.encoding);
        qxtest::MemoryFileSystemOps target;
        qxtest::FaultInjectingFileSystemOps failing(target);
        // The first three bytes get through and the next one fails with the full-disk error.
        failing.breakOutputStreamsAfter(3, full);
        FileSystemManager local(*package, disk, failing);
        const std::u16string path = u"/dir/f" + opc::toString(std::to_string(n++), true);
        const FileSystemEntry entry = addBytes(path, std::string(100000, 'x'), c.type);
        try {
            local.extractEntry(u"/d", entry, RestoreMode::ContentOnly);
            ADD_FAILURE() << "nothing thrown";
        } catch (const opc::Exception& error) {
            // The catch clause would also accept a derived class such as CouldNotCreateFile.
            // Comparing the type ids requires opc::Exception itself.
            EXPECT_EQ(typeid(error), typeid(opc::Exception));
            EXPECT_EQ(std::string(error.what()),
                      "Could not write to output stream: /d" + opc::toUDEString(path) + ": " + full.message());
            EXPECT_EQ(error.getErrorCode(), full);
        }
        // The three bytes that got through stay in the file; extraction does not remove it after a
        // failed write.
        EXPECT_EQ(target.fileContent(u"/d" + path), "xxx");
    }
}

TEST_F(FileSystemManagerExtractTest, RewindsAPartThatACallerReadPartWay) {
    const FileSystemEntry entry = addBytes(u"/long.bin", std::string(10000, 'z'));
    const std::unique_ptr<IContentSource> reader = manager.getFileContentSource(entry, true);
    std::uint8_t buffer[100];
    // Leaves the part's stream at byte 100 with the reader still alive. Without the rewind before
    // the copy, the extracted file would lack those first 100 bytes.
    ASSERT_EQ(reader->getInputStream().read(buffer, sizeof buffer), sizeof buffer);
    manager.extractAll(u"/d", RestoreMode::ContentOnly);
    EXPECT_EQ(disk.fileContent(u"/d/long.bin"), std::string(10000, 'z'));
}

TEST_F(FileSystemManagerExtractTest, AccessorFailuresBecomeTheExceptionOfTheirStep) {
    const boost::system::error_code denied = errorOf(EACCES);
    // The member nth picks which call of that kind fails: the first createFolders makes the root
    // /d, the second the parent /d/dir. The member code is what the exception must carry, which
    // for the output stream is 0 although the accessor reported EACCES.
    const struct {
        Call call;
        std::size_t nth;
        std::string message;
        boost::system::error_code code;
    } cases[] = {
        {Call::CreateFolders, 1, "Could not create the destination root directory: " + denied.message(), denied},
        {Call::CreateFolders, 2, "Could not create the destination parent directory: " + denied.message(), denied},
        {Call::CreateOutputStream, 1, "Could not create file: /d/dir/f", errorOf(0)},
        {Call::SetLastModifiedTime, 1, "Could not set last modified time: /d/dir/f: " + denied.message(), denied},
        {Call::SetPermissions, 1, "Could not set permissions: /d/dir/f: " + denied.message(), denied},
        {Call::CreateSymlink, 1, "Could not create link: /d/l: " + denied.message(), denied},
        {Call::CreateFolder, 1, "Could not create folder: /d/empty: " + denied.message(), denied},
    };
    // One file with both attributes, one empty folder and one link, so a single extractAll passes
    // through each step that a case can break.
    addBytes(u"/dir/f", "x", u"application/octet-stream", static_cast<opc::Perms::Perms_tag>(0600), kTime);
    manager.createFolder(u"/empty");
    manager.createLink(u"/l", u"dir/f");
    package->save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh target keeps the count of calls the same in each case. If /d were left over, the
        // first createFolders would already be the one for /d/dir.
        qxtest::MemoryFileSystemOps target;
        qxtest::FaultInjectingFileSystemOps failing(target);
        failing.failNth(c.call, c.nth, denied);
        FileSystemManager local(*package, disk, failing);
        try {
            local.extractAll(u"/d", RestoreMode::ContentAndAttributes);
            ADD_FAILURE() << "nothing thrown";
        } catch (const opc::Exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.getErrorCode(), c.code);
        }
        // A failed time is not followed by the permissions.
        if (c.call == Call::SetLastModifiedTime) {
            EXPECT_EQ(failing.count(Call::SetPermissions), 0u);
        }
    }
}

// Hostile packages, extracted into a real folder: dest sits next to a folder "outside" that
// must stay exactly as it was.
class FileSystemManagerHostileExtractTest : public FileSystemManagerPackageTest {
protected:
    // The listing is taken once outside and its file are in place and before anything is
    // extracted. The folder dest is not made here; tests that need it beforehand create it
    // themselves.
    void SetUp() override {
        ASSERT_EQ(::mkdir(sandbox.file("outside").c_str(), 0700), 0);
        qxtest::writeFile(sandbox.file("outside/victim"), "intact");
        before = listing(sandbox.path());
    }

    // Every path below folder with its kind, links not followed; dest left out.
    std::set<std::string> listing(const std::string& folder) const {
        std::set<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened counts as empty.
        if (dir == nullptr) return names;
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            // Only the dest directly in the sandbox is skipped. An entry of that name deeper down
            // is still listed.
            if (name == "." || name == ".." || (folder == sandbox.path() && name == "dest")) continue;
            const std::string path = folder + "/" + name;
            struct stat status;
            ::lstat(path.c_str(), &status);
            // The mode number holds both kind and permissions: a folder with 0700 shows as 16832,
            // which is octal 040700. A changed permission, a file replaced by a link or a new
            // modification time therefore changes the line.
            names.insert(path + (S_ISDIR(status.st_mode) ? "/" : "") + " " + std::to_string(status.st_mode) + " " +
                         std::to_string(status.st_mtime));
            // The status comes from lstat, so a link to a folder is not S_ISDIR and the recursion
            // does not enter it.
            if (S_ISDIR(status.st_mode))
                for (const std::string& inner : listing(path)) names.insert(inner);
        }
        ::closedir(dir);
        return names;
    }

    // The listing has no file contents and its times are whole seconds, so a rewrite within the
    // same second could leave it unchanged. Reading the victim covers that.
    void expectNothingOutsideTouched() {
        EXPECT_EQ(listing(sandbox.path()), before);
        EXPECT_EQ(qxtest::readFile(sandbox.file("outside/victim")), "intact");
    }

    std::u16string dest() const { return sandbox.u16("dest"); }

    // Writes just the part. The entry that gives it a place in the tree comes from the manifest a
    // test adds.
    void addFilePart(const std::u16string& name, const std::string& bytes) {
        writePart(*package, name, u"application/octet-stream", bytes);
    }

    qxtest::TempDir sandbox;
    std::set<std::string> before;
};

TEST_F(FileSystemManagerHostileExtractTest, EntriesThatClimbAboveTheRootAreRefused) {
    // The same error is expected for a file, a link and a folder, because all three have their
    // path resolved before anything of their own is created.
    const std::string refused = "Could not create the destination parent directory: " + errorOf(EINVAL).message();
    // The second name enters a folder before climbing: "/a/../../outside/new" goes one level down
    // and two up, so it ends above the root. The last one climbs with backslashes, which must
    // count as separators too.
    const struct {
        std::string name;
        std::string type;
    } cases[] = {
        {"/../outside/victim", "File"}, {"/a/../../outside/new", "File"}, {"/../outside/link", "SymLink"},
        {"/../outside/dir", "Folder"},  {"/..\\outside\\x", "File"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir scratch;
        const std::unique_ptr<opc::model::Package> hostile = opc::model::Package::create(scratch.file("p.opc"));
        writePart(*hostile, u"/fsroot/x", u"application/octet-stream", "evil");
        // An ordinary entry stands beside the bad one, and extractAll must still throw.
        addManifest(*hostile, manifestXml({{"/ok/before", "/fsroot/x", "File", ""},
                                           {c.name, c.type == "File" ? "/fsroot/x" : "x", c.type, ""}}));
        FileSystemManager manager(*hostile);
        EXPECT_THROW_MESSAGE(manager.extractAll(dest(), RestoreMode::ContentAndAttributes),
                             CouldNotCreateDestinationParent, refused);
        expectNothingOutsideTouched();
    }
    // Below the root "/a/../b" is only another spelling.
    writePart(*package, u"/fsroot/x", u"application/octet-stream", "fine");
    addManifest(*package, manifestXml({{"/a/../b", "/fsroot/x", "File", ""}}));
    FileSystemManager manager(*package);
    manager.extractAll(dest(), RestoreMode::ContentOnly);
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/b")), "fine");
}

TEST_F(FileSystemManagerHostileExtractTest, NothingIsWrittenThroughALinkThatTheExtractionMade) {
    addFilePart(u"/fsroot/x", "evil");
    // The link sorts first; the file's path passes through it without climbing as text.
    addManifest(*package, manifestXml({{"/a", "../outside", "SymLink", ""},
                                       {"/b/../a/victim", "/fsroot/x", "File", "permissions=\"0777\""},
                                       {"/c", "/fsroot/x", "File", ""}}));
    FileSystemManager manager(*package);
    // "/b/../a/victim" resolves to a/victim, whose parent is the link just recorded, hence ELOOP.
    // A link found at the destination that this call did not make gives ENOTDIR instead, as the
    // next test expects.
    EXPECT_THROW_MESSAGE(manager.extractAll(dest(), RestoreMode::ContentAndAttributes),
                         CouldNotCreateDestinationParent,
                         "Could not create the destination parent directory: " + errorOf(ELOOP).message());
    expectNothingOutsideTouched();
    // What came before stays.
    char target[64] = {};
    // readlink adds no terminator. Reading one byte less than the zeroed buffer holds keeps the
    // text terminated.
    ASSERT_GT(::readlink(sandbox.file("dest/a").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), "../outside");
}

TEST_F(FileSystemManagerHostileExtractTest, NothingIsWrittenThroughALinkThatWasAlreadyThere) {
    ASSERT_EQ(::mkdir(sandbox.file("dest").c_str(), 0700), 0);
    // One link stands where a parent folder would be, the other where a file would be written.
    // Both lead to the folder outside.
    ASSERT_EQ(::symlink("../outside", sandbox.file("dest/sub").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/victim", sandbox.file("dest/file").c_str()), 0);
    addFilePart(u"/fsroot/x", "evil");
    // If either attribute were applied through a link, the mode or the time of the victim would
    // change and show up in the listing.
    const std::string attributes = "permissions=\"0777\" date=\"2001-01-01T00:00:00Z\"";
    const std::string noFolder = "Could not create the destination parent directory: " + errorOf(ENOTDIR).message();
    // In the first three cases the link is a parent, so preparing the parents fails. In the last
    // the parents are fine and the link is the file's own name, so creating the stream is the step
    // that fails.
    const struct {
        std::string name;
        std::string type;
        std::string message;
    } cases[] = {
        {"/sub/victim", "File", noFolder},
        {"/sub/new/deeper", "Folder", noFolder},
        {"/sub/link", "SymLink", noFolder},
        {"/file", "File", "Could not create file: " + sandbox.file("dest/file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir scratch;
        const std::unique_ptr<opc::model::Package> hostile = opc::model::Package::create(scratch.file("p.opc"));
        writePart(*hostile, u"/fsroot/x", u"application/octet-stream", "evil");
        addManifest(*hostile, manifestXml({{c.name, c.type == "File" ? "/fsroot/x" : "x", c.type, attributes}}));
        // The local accessor, and a caller's that forwards to it, refuse alike.
        opc::LocalFileSystemOps local;
        qxtest::FaultInjectingFileSystemOps wrapped(local);
        FileSystemManager direct(*hostile);
        FileSystemManager throughWrapper(*hostile, local, wrapped);
        // Both managers run against the same package and the same dest, and both must give the
        // same message.
        for (FileSystemManager* manager : {&direct, &throughWrapper}) {
            try {
                manager->extractAll(dest(), RestoreMode::ContentAndAttributes);
                ADD_FAILURE() << "nothing thrown";
            } catch (const opc::Exception& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
            expectNothingOutsideTouched();
        }
        // These counts see only the manager with the wrapped accessor. For the direct one the
        // listing has to show that no attribute was changed.
        EXPECT_EQ(wrapped.count(Call::SetPermissions), 0u);
        EXPECT_EQ(wrapped.count(Call::SetLastModifiedTime), 0u);
    }
}

// The case: a caller's accessor around the local one, extracting one file after
// another into one folder, then the whole tree into a root that holds its folders already.
TEST_F(FileSystemManagerHostileExtractTest, AForwardingAccessorExtractsIntoAnExistingTree) {
    opc::LocalFileSystemOps local;
    opc::ForwardingFileSystemOps forwarding(local);
    FileSystemManager manager(*package, local, forwarding);
    std::vector<FileSystemEntry> entries;
    // Each file's content is its own path, so content that lands in the wrong file is noticed.
    for (const std::u16string path : {u"/a/x", u"/a/y", u"/a/b/z"}) {
        std::istringstream in(opc::toUDEString(path));
        StreamContentSource source(in, opc::model::ContentType(u"application/octet-stream"));
        entries.push_back(manager.addFile(source, path, kUnknownPermissions, kUnknownTime));
    }
    // From the second call on, the root and /a exist already, and each call has to enter them
    // anew.
    for (const FileSystemEntry& entry : entries) manager.extractEntry(dest(), entry, RestoreMode::ContentOnly);
    manager.extractAll(dest(), RestoreMode::ContentOnly);
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/a/x")), "/a/x");
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/a/y")), "/a/y");
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/a/b/z")), "/a/b/z");

    // A link put where a folder was is refused, and nothing is written through it.
    ASSERT_EQ(::unlink(sandbox.file("dest/a/b/z").c_str()), 0);
    ASSERT_EQ(::rmdir(sandbox.file("dest/a/b").c_str()), 0);
    // A relative target starts from the folder that holds the link, here dest/a. Two levels up is
    // the sandbox, so this leads to its folder outside.
    ASSERT_EQ(::symlink("../../outside", sandbox.file("dest/a/b").c_str()), 0);
    EXPECT_THROW_MESSAGE(manager.extractAll(dest(), RestoreMode::ContentOnly), CouldNotCreateDestinationParent,
                         "Could not create the destination parent directory: " + errorOf(ENOTDIR).message());
    expectNothingOutsideTouched();
}

// Whatever adding accepts, extraction writes where its name says; what extraction would
// refuse, adding has refused already.
TEST_F(FileSystemManagerHostileExtractTest, NamesThatAddingAcceptsAreExtracted) {
    // A colon is an ordinary character in a name, a backslash separates like a slash, and a
    // missing leading slash is accepted: "a\b:c" ends up as a/b:c. "/a/../b" is refused here,
    // though extraction takes the same name from a manifest.
    const struct {
        std::u16string name;
        std::string extracted;  // below dest; empty when adding refuses the name
    } cases[] = {
        {u"/a:b.txt", "a:b.txt"}, {u"/C:/x", "C:/x"},     {u"c:", "c:"},   {u"/d/e:", "d/e:"},
        {u"..\\up", ""},         {u"/a/../b", ""},        {u"/./a", ""},  {u"a\\b:c", "a/b:c"},
    };
    qxtest::TempDir source;
    qxtest::writeFile(source.file("disk.txt"), "from disk");
    FileSystemManager manager(*package);
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toUDEString(c.name));
        // Only a starting value, so that the entry can be assigned inside the try block and used
        // after it.
        FileSystemEntry entry(FileSystemTree::makeRootNode());
        try {
            entry = manager.addFile(source.u16("disk.txt"), c.name);
        } catch (const opc::Exception& error) {
            // An exception is right only for names marked as refused, and the check after the try
            // block covers the opposite case.
            EXPECT_TRUE(c.extracted.empty()) << error.what();
            continue;
        }
        ASSERT_FALSE(c.extracted.empty()) << "added";
        manager.extractEntry(dest(), entry, RestoreMode::ContentAndAttributes);
        EXPECT_EQ(qxtest::readFile(sandbox.file("dest/" + c.extracted)), "from disk");
    }
    expectNothingOutsideTouched();
}

TEST_F(FileSystemManagerHostileExtractTest, ExtractingAgainOverwritesTheFilesOfTheFirstExtraction) {
    {
        FileSystemManager manager(*package);
        std::istringstream in("second");
        StreamContentSource source(in, opc::model::ContentType(u"application/octet-stream"));
        manager.addFile(source, u"/a/b/f", kUnknownPermissions, kUnknownTime);
        manager.createFolder(u"/a/empty");
        ASSERT_EQ(::mkdir(sandbox.file("dest").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(sandbox.file("dest/a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(sandbox.file("dest/a/b").c_str(), 0700), 0);
        // The old content is longer than the new. Without truncation, writing the 6 bytes of
        // "second" over it would leave "second and longer".
        qxtest::writeFile(sandbox.file("dest/a/b/f"), "first, and longer");
        manager.extractAll(dest(), RestoreMode::ContentAndAttributes);
        // The second run meets the files and the empty folder that the first one left, where the
        // first met folders made by hand.
        manager.extractAll(dest(), RestoreMode::ContentAndAttributes);
    }
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/a/b/f")), "second");
    expectNothingOutsideTouched();
}

TEST_F(FileSystemManagerHostileExtractTest, AMissingPartFailsWhenItsFileIsWritten) {
    addFilePart(u"/fsroot/present", "here");
    // /a comes first and its part exists, so it is complete before /b fails. The missing name is
    // also among those handed to the read-ahead, which must not fail before the file's turn.
    addManifest(*package, manifestXml({{"/a", "/fsroot/present", "File", ""}, {"/b", "/fsroot/gone", "File", ""}}));
    FileSystemManager manager(*package);
    EXPECT_THROW(manager.extractAll(dest(), RestoreMode::ContentAndAttributes), opc::model::PartNotFound);
    EXPECT_EQ(qxtest::readFile(sandbox.file("dest/a")), "here");
    expectNothingOutsideTouched();
}

// Runs the scope in another current folder.
class ScopedCurrentFolder {
public:
    // The current folder belongs to the whole process, so it is switched only for the lifetime of
    // this object.
    explicit ScopedCurrentFolder(const std::string& folder) {
        // The fatal assertions of the test library return from the function and cannot be used in
        // a constructor, hence ADD_FAILURE.
        if (::getcwd(previous_, sizeof previous_) == nullptr) ADD_FAILURE() << "getcwd";
        if (::chdir(folder.c_str()) != 0) ADD_FAILURE() << "chdir " << folder;
    }
    ~ScopedCurrentFolder() {
        if (::chdir(previous_) != 0) ADD_FAILURE() << "chdir back";
    }

private:
    char previous_[4096] = {};
};

// A path that does not resolve gives a text containing that path, so two different broken paths do
// not compare equal.
std::string realPathOf(const std::string& path) {
    char real[4096];
    return ::realpath(path.c_str(), real) == nullptr ? "(unresolved " + path + ")" : std::string(real);
}

// A relative root is taken from the current folder as the system takes it, ".." included,
// and an absolute in-package target leads to the extracted entry from wherever it is followed.
TEST_F(FileSystemManagerPackageTest, RelativeRootsExtractWhereTheyPointWithWorkingAbsoluteLinks) {
    {
        FileSystemManager manager(*package);
        std::istringstream in("content");
        StreamContentSource source(in, opc::model::ContentType(u"application/octet-stream"));
        manager.addFile(source, u"/d/f", kUnknownPermissions, kUnknownTime);
        manager.createLink(u"/l", u"/d/f");
        package->save();
    }
    // Each root is taken from the folder sandbox/work: "../out" gives sandbox/out, and "w/../x"
    // gives work/x.
    const struct {
        std::u16string root;
        std::string extracted;  // below the sandbox
    } cases[] = {
        {u"rel/dest", "work/rel/dest"},
        {u"../out", "out"},
        {u"../../sandbox/up", "up"},
        {u"w/../x", "work/x"},
        {u"./dot", "work/dot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extracted);
        qxtest::TempDir outer;
        // The name is fixed because the root "../../sandbox/up" leaves this folder and comes back
        // in by name.
        const std::string sandbox = outer.file("sandbox");
        ASSERT_EQ(::mkdir(sandbox.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((sandbox + "/work").c_str(), 0700), 0);
        {
            // Ends before the checks below, so the link is followed from another current folder
            // than the one it was made in.
            const ScopedCurrentFolder inWork(sandbox + "/work");
            FileSystemManager manager(*package);
            manager.extractAll(c.root, RestoreMode::ContentOnly);
        }
        const std::string extracted = sandbox + "/" + c.extracted;
        EXPECT_EQ(qxtest::readFile(extracted + "/d/f"), "content");
        char target[4096] = {};
        ASSERT_GT(::readlink((extracted + "/l").c_str(), target, sizeof target - 1), 0);
        // The root was relative, but the stored target has to be absolute; a relative one would be
        // read from the folder holding the link.
        EXPECT_EQ(target[0], '/') << target;
        // Both sides are resolved because the stored target may spell the same place differently
        // from the path built here.
        EXPECT_EQ(realPathOf(extracted + "/l"), realPathOf(extracted + "/d/f")) << target;
    }
}

}  // namespace
}  // namespace qxmanager_test
