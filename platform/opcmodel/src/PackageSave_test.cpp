// How a save behaves when the file system fails, when it is killed, and when another process
// saves the same package.

#include "PackageFile.h"

#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PartReadAhead.h>

#include <opc/Text.h>

#include <qxtest/TempDir.h>

#include "FileCallsFixture_test.h"
#include "ZipFixture_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>
#include <set>
#include <string>

namespace opc {
namespace model {
namespace {

using detail::FileCalls;
using testing::contentOf;
using testing::randomBytes;

// Parts made by write() are stored without compression, so a multi-megabyte part puts that many
// bytes into the archive. The tests that fail or kill a later write depend on this.
const StandardPartInfo kStored(CompressionType::Stored, 0);
const StandardPartInfo kDeflate(CompressionType::Deflate, 0);

// Sets the whole content of a part and creates the part when it is missing. An existing part keeps
// the content type and compression it has, because only its stream is written. The change reaches
// the file with the next save().
void write(Package& package, const std::u16string& name, const std::string& bytes) {
    const PartName partName(name);
    const Part part = package.hasPart(partName)
                          ? package.getPart(partName)
                          : package.createPart(partName, ContentType(u"application/octet-stream"), kStored);
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

using qxtest::folderEntries;

using testing::FailingCalls;
using testing::ScopedFileCalls;

// Each test gets its own temporary folder. Many tests compare the folder's complete listing with
// just package.zip, so a test that puts another file there must have it renamed away or removed
// before that check.
class PackageSaveTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("package.zip"); }

    // Tests change /a.txt and leave /kept.txt alone, which shows whether a save carries unchanged
    // parts over. The package is destroyed on return, so the caller opens the finished file
    // afresh. Calling it again for an existing path replaces that package.
    void createPackage(const std::string& at, const std::string& a, const std::string& kept) {
        std::unique_ptr<Package> package = Package::create(at);
        write(*package, u"/a.txt", a);
        write(*package, u"/kept.txt", kept);
        package->save();
    }

    qxtest::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Binding

/// Renames another package onto the destination right after the save's own rename, once.
class RenameOtherOnto : public FileCalls {
public:
    explicit RenameOtherOnto(std::string other) : other_(std::move(other)) {}
    // The save's rename runs first, and only when it succeeds does the other file take the same
    // path. Clearing other_ makes this happen once, so a later save through the same object is not
    // disturbed.
    int rename(const std::string& from, const std::string& to) override {
        const int result = FileCalls::rename(from, to);
        if (result == 0 && !other_.empty()) {
            // The qualified call goes to the base class, so it does not come back into this
            // override.
            EXPECT_EQ(FileCalls::rename(other_, to), 0);
            other_.clear();
        }
        // The save gets the result of its own rename and learns nothing of the second one.
        return result;
    }

private:
    std::string other_;
};

// After the first save the path names the other package, while the file this package wrote has
// lost its name and lives on only through an open descriptor. The package must go on reading that
// file and must not look the path up again.
TEST_F(PackageSaveTest, ASaveStaysBoundToTheFileItWroteThoughAnotherIsRenamedOntoThePath) {
    createPackage(path(), "mine 1", "mine kept");
    createPackage(dir.file("other.zip"), "theirs", "their kept");  // the same names, other content

    std::unique_ptr<Package> package = Package::open(path());
    write(*package, u"/a.txt", "mine 2");
    RenameOtherOnto race(dir.file("other.zip"));
    {
        const ScopedFileCalls scoped(race);
        package->save();
    }
    EXPECT_EQ(contentOf(*Package::open(path(), true), u"/a.txt"), "theirs");
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "mine 2");
    // This part was not written since the package was opened, so its bytes must come from a file.
    // A package that reopened its path would give "their kept" here.
    EXPECT_EQ(contentOf(*package, u"/kept.txt"), "mine kept");

    // The next save writes this package's own tree, the unchanged part too.
    write(*package, u"/b.txt", "mine 3");
    package->save();
    std::unique_ptr<Package> reopened = Package::open(path(), true);
    EXPECT_EQ(contentOf(*reopened, u"/a.txt"), "mine 2");
    EXPECT_EQ(contentOf(*reopened, u"/kept.txt"), "mine kept");
    EXPECT_EQ(contentOf(*reopened, u"/b.txt"), "mine 3");
    // other.zip is gone because it was renamed onto the path, and the saves left no temporary file
    // behind.
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
}

// The package reads from the file a save wrote only once something needs it; whatever comes
// first after the save must see, and keep, every part as it is.
TEST_F(PackageSaveTest, WhatComesFirstAfterASaveSeesAndKeepsEveryPart) {
    using Step = std::function<void(Package&)>;
    // Random bytes hardly shrink, so this part stays large in the archive even though it is
    // deflated below.
    const std::string large = randomBytes(200 * 1024, 7);
    struct Case {
        const char* what;
        Step first;
        std::map<std::u16string, std::string> expected;
    };
    const std::map<std::u16string, std::string> unchanged{
        {u"/old.txt", "old"}, {u"/saved.txt", "saved"}, {u"/large.bin", large}};
    // Builds the expected parts from a copy of unchanged: changes are added or overwritten first,
    // then the names in gone are removed. For example, with({}, {u"/saved.txt"}) leaves /old.txt
    // and /large.bin.
    auto with = [&](std::map<std::u16string, std::string> changes, const std::vector<std::u16string>& gone = {}) {
        std::map<std::u16string, std::string> result = unchanged;
        for (auto& change : changes) result[change.first] = change.second;
        for (const auto& name : gone) result.erase(name);
        return result;
    };
    const std::vector<Case> cases{
        // A part's stream written after a save starts its content anew.
        {"rewrite of a part written before the save", [](Package& p) { write(p, u"/saved.txt", " more"); },
         with({{u"/saved.txt", " more"}})},
        {"rewrite of a part from the old file", [](Package& p) { write(p, u"/old.txt", " more"); },
         with({{u"/old.txt", " more"}})},
        {"a new part", [](Package& p) { write(p, u"/new.txt", "new"); }, with({{u"/new.txt", "new"}})},
        {"a deleted part", [](Package& p) { p.deletePart(PartName(u"/saved.txt")); }, with({}, {u"/saved.txt"})},
        {"a read", [](Package& p) { EXPECT_EQ(contentOf(p, u"/saved.txt"), "saved"); }, unchanged},
        {"a read ahead",
         [&](Package& p) {
             // The read ahead lives until the end of this step, so the read below happens while it
             // is in place, and it is gone before the next save.
             const PartReadAhead ahead(p, {u"/large.bin", u"/saved.txt"});
             EXPECT_EQ(contentOf(p, u"/large.bin"), large);
         },
         unchanged},
        {"another save", [](Package& p) { p.save(); }, unchanged},
    };
    for (const Case& c : cases) {
        // Each case starts without a package file. The result of the unlink is ignored because the
        // first case has nothing to remove.
        SCOPED_TRACE(c.what);
        ::unlink(path().c_str());
        {
            // This package is closed before the next one opens, so /old.txt comes from the opened
            // file, while /saved.txt and /large.bin are first written by the save under test.
            std::unique_ptr<Package> package = Package::create(path());
            write(*package, u"/old.txt", "old");
            package->save();
        }
        std::unique_ptr<Package> package = Package::open(path());
        write(*package, u"/saved.txt", "saved");
        // write() would create this part as stored; creating it here makes the saved file hold a
        // deflated part next to the stored ones.
        const Part largePart =
            package->createPart(PartName(u"/large.bin"), ContentType(u"application/octet-stream"), kDeflate);
        largePart.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(large.data()), large.size());
        package->save();

        // The step is the first thing to touch the package after its save. Reading or checking
        // anything before it would hide the state that the case is about.
        c.first(*package);
        for (const auto& part : c.expected) EXPECT_EQ(contentOf(*package, part.first), part.second);
        package->save();
        package.reset();
        const std::unique_ptr<Package> reopened = Package::open(path(), true);
        // Collects every part the file really holds. The loop over c.expected would miss a part
        // that should be gone, such as a deleted one that came back; comparing the whole maps does
        // not.
        std::map<std::u16string, std::string> found;
        for (const Part& part : reopened->getParts())
            found[part.getName().toString()] = contentOf(*reopened, part.getName().toString());
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(PackageSaveTest, AnExistingFileKeepsItsModeAndANewOneGetsTheUmasks) {
    // The umask can only be read by setting it, so it is set to 0 and put back at once, before any
    // file is created.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    createPackage(path(), "a", "k");
    struct stat st;
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask 07777 drops the file type bits and keeps the permissions. With a umask of 022 the
    // expected mode is 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~umask);

    // With the common umask of 022 a new file would get 0644, so 0640 shows that the save took the
    // mode from the file it replaces.
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    std::unique_ptr<Package> package = Package::open(path());
    write(*package, u"/a.txt", "b");
    package->save();
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---------------------------------------------------------------------------------------------
// Temporary files

/// Kills the process at a write of the save, leaving what a killed save leaves.
class KillAtWrite : public FileCalls {
public:
    // nth counts from 1: with 1 the process dies before anything is written, with 3 after two
    // writes went through.
    explicit KillAtWrite(int nth) : nth_(nth) {}
    ssize_t pwrite(int fd, const void* data, std::size_t count, off_t offset) override {
        // SIGKILL cannot be caught, so no destructor or handler gets to remove the temporary file.
        // The signal is raised before the write it counts, which therefore never happens.
        if (++seen_ >= nth_) ::raise(SIGKILL);
        return FileCalls::pwrite(fd, data, count, offset);
    }

private:
    int nth_;
    int seen_ = 0;
};

// Each round forks a child that dies inside its save, then the parent looks at what is left. The
// clean-up at the end of a round also gives the next round a folder with only the package in it.
TEST_F(PackageSaveTest, AKilledSaveLeavesOneTemporaryFileThatTheNextWriterRemoves) {
    createPackage(path(), "old", "kept");
    const std::string before = testing::readBytes(path());
    for (const int nth : {1, 3}) {
        SCOPED_TRACE("killed at write " + std::to_string(nth));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::unique_ptr<Package> package = Package::open(path());
            // The part must be big enough for the save to reach a third write. If it made fewer,
            // the child would exit normally and the check for the signal would fail.
            write(*package, u"/big.bin", testing::randomBytes(3 * 1024 * 1024, 7));
            KillAtWrite kill(nth);
            // The replacement calls are installed after the fork, so they act in the child alone
            // and the parent keeps the real ones.
            const ScopedFileCalls scoped(kill);
            package->save();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that finished its save leaves through _exit(0) and is caught here, so the checks
        // below run only after a real kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::set<std::string> left = folderEntries(dir.path());
        EXPECT_EQ(left.size(), 2u);  // the package and the save's one temporary file
        left.erase("package.zip");
        ASSERT_EQ(left.size(), 1u);
        // The 13 characters are a dot, the package's file name and another dot; the rest of the
        // name differs between saves.
        EXPECT_EQ(left.begin()->substr(0, 13), ".package.zip.");

        // The returned package is a temporary and is destroyed at the end of the statement, so
        // opening is all that happens here and in the writable open below.
        Package::open(path(), true);  // a read-only package changes nothing on disk
        EXPECT_EQ(folderEntries(dir.path()).size(), 2u);
        Package::open(path());
        EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
        // Both kills come while the new archive is still being written under its temporary name,
        // so the package file must be the same byte for byte.
        EXPECT_EQ(testing::readBytes(path()), before);
    }
}

// The pattern is a dot, the package's file name, a dot and eight lowercase hexadecimal digits, and
// the entry must be a plain file that nobody has locked. The stale file meets all of this; each
// other entry breaks one condition and must survive.
TEST_F(PackageSaveTest, CleanUpRemovesOnlyUnlockedFilesOfTheExactTemporaryPattern) {
    struct Case {
        const char* label;
        bool readOnly;
        bool save;  // the files appear once the package is open, so only the save can remove them
        bool removes;
    };
    const Case cases[] = {
        {"opening read-only", true, false, false},
        {"opening for writing", false, false, true},
        {"saving", false, true, true},
    };
    // In order, these have seven digits, uppercase digits, an added extension, no leading dot,
    // another package's name and no dot before the digits. The last two have a matching name but
    // are not plain files.
    const std::set<std::string> lookalikes = {
        ".package.zip.0123abc",       ".package.zip.0123ABCD", ".package.zip.0123abcd.tmp", "package.zip.0123abcd",
        ".other.zip.0123abcd",        ".package.zip0123abcd",  ".package.zip.fedcba98",     // a folder
        ".package.zip.76543210",  // a link to the stale file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case uses a folder of its own, because the lookalikes and the locked file remain
        // after the checks.
        const qxtest::TempDir folder;
        const std::string package = folder.file("package.zip");
        createPackage(package, "a", "k");
        std::unique_ptr<Package> opened;
        // Opening for writing cleans up by itself, so in the saving case the package has to be
        // open before the leftovers are created.
        if (c.save) opened = Package::open(package);

        qxtest::writeFile(folder.file(".package.zip.0123abcd"), "left by a killed save");
        qxtest::writeFile(folder.file(".package.zip.89abcdef"), "used by a running save");
        for (const std::string& name : lookalikes) {
            if (name == ".package.zip.fedcba98") {
                ASSERT_EQ(::mkdir(folder.file(name).c_str(), 0755), 0);
            } else if (name == ".package.zip.76543210") {
                // The link names the stale file, so code that followed it would see a plain file
                // under a matching name. The link must stay even when its target is removed.
                ASSERT_EQ(::symlink(".package.zip.0123abcd", folder.file(name).c_str()), 0);
            } else {
                qxtest::writeFile(folder.file(name), "not ours");
            }
        }
        // A lock through another open file description stands for a save of another process.
        const detail::FileDescriptor running(::open(folder.file(".package.zip.89abcdef").c_str(), O_RDWR));
        // flock belongs to the open file description, so a lock asked for through another open
        // conflicts with this one even inside the same process. LOCK_NB makes an unexpected holder
        // fail the test where a plain LOCK_EX would wait.
        ASSERT_EQ(::flock(running.get(), LOCK_EX | LOCK_NB), 0);

        if (c.save) {
            write(*opened, u"/a.txt", "b");
            opened->save();
        } else {
            opened = Package::open(package, c.readOnly);
        }

        // The locked file stays in all cases, and the stale one stays only when the package is
        // opened read-only.
        std::set<std::string> expected = lookalikes;
        expected.insert({"package.zip", ".package.zip.89abcdef"});
        if (!c.removes) expected.insert(".package.zip.0123abcd");
        EXPECT_EQ(folderEntries(folder.path()), expected);
    }
}

// The temporary file carries the target's name and lies in the target's folder. A search beside
// the link, or for names starting with .package.zip, would not find it.
TEST_F(PackageSaveTest, CleanUpLooksBesideTheFileThatALinkNames) {
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    createPackage(dir.file("real/target.zip"), "a", "k");
    // A relative link is resolved from the folder that holds the link, so this one leads to
    // target.zip inside real.
    ASSERT_EQ(::symlink("real/target.zip", path().c_str()), 0);
    qxtest::writeFile(dir.file("real/.target.zip.0123abcd"), "left by a killed save");

    std::unique_ptr<Package> package = Package::open(path());
    EXPECT_EQ(folderEntries(dir.file("real")), std::set<std::string>{"target.zip"});
}

/// Rounds in which one process opens the package, writes, saves and reads back its own
/// content; false at the first failure.
bool saveRounds(const std::string& path, const std::string& id, int rounds) {
    // Failures become a return value because one caller is a forked child, which can report to the
    // parent only through its exit status.
    try {
        for (int round = 0; round < rounds; ++round) {
            const std::string text = id + " " + std::to_string(round);
            // Opening anew in each round starts from whichever file was renamed onto the path
            // last, often the other process's.
            std::unique_ptr<Package> package = Package::open(path);
            write(*package, u"/shared.txt", text);
            // Gives each process a part of its own, such as /child.txt, beside the shared one that
            // both overwrite.
            write(*package, opc::toString("/" + id + ".txt", true), text);
            package->save();
            // The other process may have replaced the file at the path by now. The text must still
            // be this round's, since the package reads the file it wrote itself.
            if (contentOf(*package, u"/shared.txt") != text) return false;
        }
        return true;
    } catch (const opc::Exception&) {
        return false;
    }
}

// Saves are not merged: the process that renames last decides the content, so a part written only
// by the other one may be missing at the end. The test asks only that no round fails and that the
// final package is whole.
TEST_F(PackageSaveTest, TwoProcessesSavingOnePackageInALoopBothKeepWorking) {
    createPackage(path(), "a", "k");
    constexpr int kRounds = 40;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit, so it does not run the rest of the test or the test program's
    // own shutdown.
    if (child == 0) ::_exit(saveRounds(path(), "child", kRounds) ? 0 : 1);
    // This is an EXPECT so that a failure in the parent still goes on to wait for the child.
    EXPECT_TRUE(saveRounds(path(), "parent", kRounds));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::unique_ptr<Package> package = Package::open(path(), true);
    // The contents are not compared; the loop reads every part of the final file through to its
    // end.
    for (const Part& part : package->getParts()) contentOf(*package, part.getName().toString());
    const std::string shared = contentOf(*package, u"/shared.txt");
    // Whichever process saved last did so in its own last round, so the text is "child 39" or
    // "parent 39".
    EXPECT_TRUE(shared == "child " + std::to_string(kRounds - 1) || shared == "parent " + std::to_string(kRounds - 1))
        << shared;
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
}

// ---------------------------------------------------------------------------------------------
// The libzip sources over the package file

TEST(PackageFileSources, ReadsAtAnyPositionAndSizeGiveTheFilesBytes) {
    const qxtest::TempDir dir;
    // The odd 5 bytes keep the length off any round block size, so reads near the end come back
    // short.
    const std::string bytes = testing::randomBytes(300 * 1024 + 5, 11);
    testing::writeBytes(dir.file("file"), bytes);
    // The source reads through this descriptor, so the descriptor has to stay open until the
    // source is freed below.
    const detail::FileDescriptor fd(::open(dir.file("file").c_str(), O_RDONLY));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = detail::makeFileReadSource(fd.get(), &error);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(zip_source_open(source), 0);

    std::mt19937 random(5);  // fixed seed: a failing step is repeatable
    // The sizes include an empty read and the values one below, at and one above 64 KiB, where an
    // error of one byte at a block edge would show.
    const std::size_t sizes[] = {0, 1, 7, 4096, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 200 * 1024};
    std::vector<std::uint8_t> buffer(200 * 1024);
    for (int step = 0; step < 400; ++step) {
        // The position runs from 0 to nine bytes past the end. Seeking to the end itself is
        // allowed, anything beyond it must be refused.
        const std::uint64_t at = random() % (bytes.size() + 10);
        const std::size_t size = sizes[random() % (sizeof sizes / sizeof sizes[0])];
        SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(size) + " at " + std::to_string(at));
        if (step % 3 != 0) {  // else read on from where the last read ended
            ASSERT_EQ(zip_source_seek(source, static_cast<zip_int64_t>(at), SEEK_SET), at <= bytes.size() ? 0 : -1);
            if (at > bytes.size()) continue;
        }
        // The position is taken from the source, not from at, because every third step continues
        // without a seek.
        const zip_int64_t position = zip_source_tell(source);
        ASSERT_GE(position, 0);
        const zip_int64_t n = zip_source_read(source, buffer.data(), size);
        // A read stops at the end of the file: at position 307200 of the 307205 bytes, a read of
        // 4096 gives 5, and at the end it gives 0. The subtraction cannot wrap as long as seeks
        // past the end are refused.
        const std::size_t expected =
            std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(position));
        ASSERT_EQ(n, static_cast<zip_int64_t>(expected));
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), expected),
                  bytes.substr(static_cast<std::size_t>(position), expected));
    }
    zip_source_close(source);
    zip_source_free(source);
    zip_error_fini(&error);
}

TEST(PackageFileSources, WritesWithSeeksBackLandWhereTheySaid) {
    const qxtest::TempDir dir;
    const detail::FileDescriptor fd(::open(dir.file("file").c_str(), O_CREAT | O_RDWR, 0600));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = detail::makeFileWriteSource(fd.get(), &error);
    ASSERT_NE(source, nullptr);
    // libzip accepts the write, seek and tell calls below only between the begin and the commit of
    // a write.
    ASSERT_EQ(zip_source_begin_write(source), 0);

    // As libzip writes an entry: a header, the data, then the header again with its sizes.
    std::mt19937 random(9);  // fixed seed: a failing step is repeatable
    std::string expected;
    // Sizes just under, at and well over 1 MiB make the seek back to the header cross short and
    // long distances.
    const std::size_t sizes[] = {0, 1, 30, 8192, 1024 * 1024 - 3, 1024 * 1024, 3 * 1024 * 1024 + 1};
    for (int entry = 0; entry < 40; ++entry) {
        const std::string header = testing::randomBytes(30 + random() % 40, random());
        const std::string data = testing::randomBytes(sizes[random() % (sizeof sizes / sizeof sizes[0])], random());
        // The second header has the length of the first, since it overwrites it in place; a longer
        // one would run into the data.
        const std::string rewritten = testing::randomBytes(header.size(), random());
        const zip_int64_t start = zip_source_tell_write(source);
        // Each entry must start where the last one ended, which also shows that the seek to the
        // end after rewriting the header worked.
        ASSERT_EQ(start, static_cast<zip_int64_t>(expected.size()));
        ASSERT_EQ(zip_source_write(source, header.data(), header.size()), static_cast<zip_int64_t>(header.size()));
        // The data goes in pieces of at most 8192 bytes. For 1024 * 1024 - 3 bytes the last piece
        // has 8189, and for empty data the loop does nothing.
        for (std::size_t done = 0; done < data.size(); done += 8192) {
            const std::size_t n = std::min<std::size_t>(8192, data.size() - done);
            ASSERT_EQ(zip_source_write(source, data.data() + done, n), static_cast<zip_int64_t>(n));
        }
        ASSERT_EQ(zip_source_seek_write(source, start, SEEK_SET), 0);
        ASSERT_EQ(zip_source_write(source, rewritten.data(), rewritten.size()),
                  static_cast<zip_int64_t>(rewritten.size()));
        ASSERT_EQ(zip_source_seek_write(source, 0, SEEK_END), 0);
        // Only the rewritten header counts, so a first header left in the file makes the final
        // comparison fail.
        expected += rewritten + data;
    }
    ASSERT_EQ(zip_source_commit_write(source), 0);
    zip_source_free(source);
    zip_error_fini(&error);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of random bytes.
    EXPECT_TRUE(testing::readBytes(dir.file("file")) == expected);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(PackageSaveTest, AFailedSaveCarriesTheSystemErrorAndLeavesTheOldPackageWhole) {
    using Call = FailingCalls::Call;
    // The nth call of the given kind, counted from 1, fails with error.
    struct Case {
        const char* label;
        Call call;
        int error;
        int nth;
    };
    const Case cases[] = {
        {"the disk fills part way", Call::Pwrite, ENOSPC, 2},
        {"the first write fails", Call::Pwrite, EIO, 1},
        {"the new file cannot be synced", Call::FileSync, EIO, 1},
        {"the rename fails", Call::Rename, EXDEV, 1},
    };
    // Big enough that the save needs a second write, which the disk-full case makes fail.
    const std::string big = testing::randomBytes(3 * 1024 * 1024, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        createPackage(path(), "old", "kept");
        const std::string before = testing::readBytes(path());
        std::unique_ptr<Package> package = Package::open(path());
        write(*package, u"/a.txt", "new");
        write(*package, u"/big.bin", big);

        FailingCalls calls(c.call, c.error, c.nth);
        try {
            // The failing calls are in force only inside this block, so the checks and the second
            // save below run on the real file system.
            const ScopedFileCalls scoped(calls);
            package->save();
            ADD_FAILURE() << "saved";
        } catch (const PackageIOError& e) {
            EXPECT_EQ(e.getErrorCode().value(), c.error) << e.what();
            // rfind with position 0 matches only at the start, so this checks that the message
            // begins with the path of the package.
            EXPECT_EQ(std::string(e.what()).rfind("Could not save package " + path() + ": ", 0), 0u) << e.what();
        }
        if (c.nth > 1) {
            EXPECT_GT(calls.failedOffset, 0);  // the archive was part written
        }
        EXPECT_EQ(testing::readBytes(path()), before);
        EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});

        // Nothing was lost: once the fault is gone, the same package saves everything.
        package->save();
        std::unique_ptr<Package> reopened = Package::open(path(), true);
        EXPECT_EQ(contentOf(*reopened, u"/a.txt"), "new");
        EXPECT_EQ(contentOf(*reopened, u"/kept.txt"), "kept");
        EXPECT_EQ(contentOf(*reopened, u"/big.bin"), big);
    }
}

TEST_F(PackageSaveTest, ASaveThatCannotReadTheOldPackageCarriesTheSystemError) {
    const std::string big = testing::randomBytes(3 * 1024 * 1024, 4);
    // /a.txt is left unchanged after this, so the save has to copy its 3 MiB out of the old file.
    createPackage(path(), big, "kept");  // copied as stored, read from the old file as it goes
    const std::string before = testing::readBytes(path());
    std::unique_ptr<Package> package = Package::open(path());
    write(*package, u"/b.txt", "new");
    // The package is already open at this point, so the first read to fail is one made by the
    // save.
    FailingCalls calls(FailingCalls::Call::Pread, EIO, 1);
    try {
        const ScopedFileCalls scoped(calls);
        package->save();
        ADD_FAILURE() << "saved";
    } catch (const PackageIOError& e) {
        EXPECT_EQ(e.getErrorCode().value(), EIO) << e.what();
    }
    EXPECT_EQ(testing::readBytes(path()), before);
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
}

TEST_F(PackageSaveTest, AFailedReadOfThePackageFileCarriesTheSystemError) {
    createPackage(path(), "a", "k");
    FailingCalls calls(FailingCalls::Call::Pread, EIO, 1);
    const ScopedFileCalls scoped(calls);
    try {
        Package::open(path(), true);
        ADD_FAILURE() << "opened";
    } catch (const PackageIOError& e) {
        EXPECT_EQ(e.getErrorCode().value(), EIO) << e.what();
        // The message has to name the package, since the system error alone does not say which
        // file failed.
        EXPECT_NE(std::string(e.what()).find(path()), std::string::npos) << e.what();
    }
}

// A disk that fails while a part is read is a failure of the disk, not a bad package, however
// the part is stored and read.
TEST_F(PackageSaveTest, AFailedReadOfAPartCarriesTheSystemError) {
    // One part is stored and one deflated, because they are decoded differently but must report a
    // failed disk in the same way.
    const std::string stored = randomBytes(1024 * 1024, 11);
    const std::string deflated = testing::text(3 * 1024 * 1024, 12);
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(*package, u"/stored.bin", stored);
        package->createPart(PartName(u"/deflated.txt"), ContentType(u"text/plain"), kDeflate)
            .getOutputStream()
            .write(reinterpret_cast<const std::uint8_t*>(deflated.data()), deflated.size());
        package->save();
    }
    struct Case {
        const char* what;
        std::u16string part;
        bool readAhead;
    };
    const Case cases[] = {
        {"a stored part", u"/stored.bin", false},
        {"a deflated part", u"/deflated.txt", false},
        {"a stored part read ahead", u"/stored.bin", true},
        {"a deflated part read ahead", u"/deflated.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Package> package = Package::open(path(), true);
        std::unique_ptr<PartReadAhead> ahead;
        FailingCalls calls(FailingCalls::Call::Pread, EIO, 1);
        // Installed after the package was opened, so that the opening succeeds and the first
        // failing read belongs to the part.
        const ScopedFileCalls scoped(calls);
        // The read ahead is created while the calls already fail, so its own reads can meet the
        // error. That error must still come out of contentOf() below.
        if (c.readAhead) ahead = std::make_unique<PartReadAhead>(*package, std::vector<std::u16string>{c.part});
        try {
            contentOf(*package, c.part);
            ADD_FAILURE() << "read";
        } catch (const PackageIOError& e) {
            EXPECT_EQ(e.getErrorCode().value(), EIO) << e.what();
            // An entry name has no leading slash, so substr(1) turns /stored.bin into stored.bin.
            // The full text must be the same with and without read ahead.
            EXPECT_EQ(std::string(e.what()), "Could not read entry " + opc::toUTF8(c.part.substr(1)) + " of package " +
                                                 path() + ": Read error: " + std::strerror(EIO));
        } catch (const std::exception& e) {
            // An InvalidPackage would end up here: it would blame the package's content for a
            // fault of the disk.
            ADD_FAILURE() << "not a PackageIOError: " << e.what();
        }
        // ahead is declared before calls and would outlive it. Ending it here makes sure that no
        // read ahead still uses the replaced calls when they go.
        ahead.reset();
    }
}

// The folder is synced after the rename, so at this failure the new file is already in place. The
// save throws, yet both the path and the open package must show the new content.
TEST_F(PackageSaveTest, AFailedFolderSyncIsReportedOnceThePackageIsBoundToItsNewFile) {
    createPackage(path(), "old", "kept");
    std::unique_ptr<Package> package = Package::open(path());
    write(*package, u"/a.txt", "new");
    FailingCalls calls(FailingCalls::Call::FolderSync, EIO, 1);
    try {
        const ScopedFileCalls scoped(calls);
        package->save();
        ADD_FAILURE() << "saved";
    } catch (const PackageIOError& e) {
        EXPECT_EQ(e.getErrorCode().value(), EIO) << e.what();
    }
    EXPECT_EQ(contentOf(*Package::open(path(), true), u"/a.txt"), "new");
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "new");
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});

    // Saving again is safe: it writes the same tree with the later change.
    write(*package, u"/b.txt", "later");
    package->save();
    std::unique_ptr<Package> reopened = Package::open(path(), true);
    EXPECT_EQ(contentOf(*reopened, u"/a.txt"), "new");
    EXPECT_EQ(contentOf(*reopened, u"/kept.txt"), "kept");
    EXPECT_EQ(contentOf(*reopened, u"/b.txt"), "later");
}

}  // namespace
}  // namespace model
}  // namespace opc
