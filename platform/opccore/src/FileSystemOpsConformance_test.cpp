// The same expectations run against every FileSystemOps we ship: the local one on a
// temporary folder and the in-memory one that other tests use in its place, so the two
// cannot drift apart.
#include <opc/FileSystemOps.h>
#include <opc/Text.h>

#include <qxtest/MemoryFileSystemOps.h>
#include <qxtest/ScopedDefaultEncoding.h>
#include <qxtest/TempDir.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <iterator>
#include <string>
#include <type_traits>

namespace {

using boost::posix_time::ptime;
using boost::system::error_code;

// The accessor takes the mode as an unsigned int, not as an openmode, so the flags are combined
// once here. outMode names neither trunc nor app: that an existing file is emptied is what
// OutputTruncatesAnExistingFile expects of plain out.
constexpr unsigned int inMode = std::ios_base::in | std::ios_base::binary;
constexpr unsigned int outMode = std::ios_base::out | std::ios_base::binary;

// Members are destroyed in reverse order, so the accessor goes before the folder it worked in.
struct LocalFixture {
    qxtest::TempDir dir;
    opc::LocalFileSystemOps ops;
    std::u16string root() const { return dir.u16(); }
};

struct MemoryFixture {
    qxtest::MemoryFileSystemOps ops;
    MemoryFixture() {
        error_code ec;
        // The root has to exist before a test body runs: writing a file or making a single folder
        // under a missing parent is expected to fail with ENOENT.
        ops.createFolders(u"/tmp/root", ec);
    }
    std::u16string root() const { return u"/tmp/root"; }
};

// Each test body is compiled once per fixture type, and googletest builds a new object for each
// test, so tests can reuse names such as "f" without meeting each other's files. The base class
// depends on the template parameter, which is why the bodies reach its members through this->.
template <typename Fixture>
class FileSystemOpsConformance : public ::testing::Test {
protected:
    // Returned as the base class, so the tests can use only what the interface offers and the same
    // body fits both implementations.
    opc::FileSystemOps& ops() { return fixture_.ops; }
    // Joins by plain concatenation and not by appendPath, which is itself under test. Odd
    // spellings therefore reach the implementation untouched: "a/b//c/" keeps its double and its
    // trailing slash.
    std::u16string at(const std::u16string& relative) const { return fixture_.root() + u"/" + relative; }
    std::u16string root() const { return fixture_.root(); }

    // Writes a file through the accessor; returns the error code.
    error_code write(const std::u16string& path, const std::string& bytes) {
        // An error code converts to true when it holds an error, so callers write
        // EXPECT_FALSE(write(...)) for success and compare value() with an errno for an expected
        // failure.
        error_code ec(0, boost::system::system_category());
        const auto out = ops().createOutputStream(path, outMode, ec);
        if (ec) {
            EXPECT_FALSE(out) << "a failure hands out no stream";
            return ec;
        }
        EXPECT_TRUE(out);
        // EXPECT_TRUE records a failure and carries on, and ASSERT_TRUE works only in functions
        // returning void, so this return is what keeps a null stream from being dereferenced
        // below.
        if (!out) return ec;
        *out << bytes;
        // Flushed while the stream can still tell: an error met when the stream writes its last
        // bytes on destruction would go unseen. Such an error fails the test here, but is not in
        // the returned code.
        out->flush();
        EXPECT_TRUE(out->good());
        return ec;
    }

    // Reads a file through the accessor; the error code is set when it cannot be opened.
    std::string read(const std::u16string& path, error_code& ec) {
        // Cleared first, so a test can pass the same error code to several reads without an
        // earlier failure showing up in a later one.
        ec.assign(0, boost::system::system_category());
        const auto in = ops().createInputStream(path, inMode, ec);
        if (ec || !in) {
            EXPECT_FALSE(in) << "a failure hands out no stream";
            return std::string();
        }
        // Stream buffer iterators take the bytes as they are; formatted extraction would skip
        // whitespace such as "\r\n".
        return std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    }

    // For files that must be readable: any error fails the test and names the path.
    std::string read(const std::u16string& path) {
        error_code ec;
        std::string content = read(path, ec);
        EXPECT_FALSE(ec) << opc::toUDEString(path) << ": " << ec.message();
        return content;
    }

    // Demands a clean error code for either answer, so a missing entry has to be reported as a
    // plain false and not as ENOENT.
    bool exists(const std::u16string& path) {
        error_code ec;
        const bool result = ops().exists(path, ec);
        EXPECT_FALSE(ec) << ec.message();
        return result;
    }

    // Runs one call with a fresh error code and gives back the errno it set (0 for none).
    template <typename Call>
    int errnoOf(Call call) {
        // The call must take its error code by reference, as the value is read from it afterwards.
        // The category is checked because numbers from another category could equal an errno by
        // chance.
        error_code ec(0, boost::system::system_category());
        call(ec);
        if (ec) {
            EXPECT_EQ(ec.category(), boost::system::system_category());
        }
        return ec.value();
    }

    Fixture fixture_;
};

using Implementations = ::testing::Types<LocalFixture, MemoryFixture>;

// Gives the two instantiations readable names, as in
// "FileSystemOpsConformance/Memory.WrittenFilesReadBack", in place of an index. Every type other
// than LocalFixture is called "Memory", so a third fixture needs a case of its own.
class ImplementationNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same<T, LocalFixture>::value ? "Local" : "Memory";
    }
};

TYPED_TEST_SUITE(FileSystemOpsConformance, Implementations, ImplementationNames);

TYPED_TEST(FileSystemOpsConformance, WrittenFilesReadBack) {
    // The length is given because the string would otherwise end at the null byte, after 6 of its
    // 15 bytes. The line ending and the 0xFF byte would show up any text conversion on the way.
    const std::string bytes("binary\0\r\n\xFF data", 15);
    EXPECT_FALSE(this->write(this->at(u"a.bin"), bytes));
    EXPECT_EQ(this->read(this->at(u"a.bin")), bytes);
    EXPECT_TRUE(this->exists(this->at(u"a.bin")));
}

TYPED_TEST(FileSystemOpsConformance, OutputTruncatesAnExistingFile) {
    ASSERT_FALSE(this->write(this->at(u"f"), "a long first content"));
    // The second content is shorter on purpose: without truncation the file would read "shortg
    // first content".
    ASSERT_FALSE(this->write(this->at(u"f"), "short"));
    EXPECT_EQ(this->read(this->at(u"f")), "short");
}

TYPED_TEST(FileSystemOpsConformance, OutputNeverFollowsALinkAtTheFinalComponent) {
    ASSERT_FALSE(this->write(this->at(u"target"), "kept"));
    error_code ec;
    this->ops().createSymlink(this->at(u"target"), this->at(u"link"), ec);
    ASSERT_FALSE(ec) << ec.message();
    // A link to nothing is the case where following it would create a file, at a place the caller
    // never named.
    this->ops().createSymlink(this->at(u"nowhere"), this->at(u"dangling"), ec);
    ASSERT_FALSE(ec) << ec.message();

    // The refusal must come before the file is emptied, so the content of the target is checked as
    // well as the error.
    EXPECT_EQ(this->write(this->at(u"link"), "overwritten").value(), ELOOP);
    EXPECT_EQ(this->read(this->at(u"target")), "kept");
    EXPECT_EQ(this->write(this->at(u"dangling"), "created").value(), ELOOP);
    EXPECT_FALSE(this->exists(this->at(u"nowhere")));
    // Reading follows links, so the link still leads to the untouched file.
    EXPECT_EQ(this->read(this->at(u"link")), "kept");
}

TYPED_TEST(FileSystemOpsConformance, StreamsReportMissingPathsAndFolders) {
    ASSERT_FALSE(this->errnoOf([&](error_code& ec) { this->ops().createFolder(this->at(u"dir"), ec); }));
    error_code ec;
    this->read(this->at(u"missing"), ec);
    EXPECT_EQ(ec.value(), ENOENT);
    // On POSIX a folder can be opened for reading and only the first read fails with EISDIR, so
    // the accessor has to notice the folder itself to report it when the stream is asked for.
    this->read(this->at(u"dir"), ec);
    EXPECT_EQ(ec.value(), EISDIR);
    EXPECT_EQ(this->write(this->at(u"no/such/parent"), "x").value(), ENOENT);
    EXPECT_EQ(this->write(this->at(u"dir"), "x").value(), EISDIR);
    ASSERT_FALSE(this->write(this->at(u"file"), "x"));
    // A parent that is a file is told apart from one that is missing: ENOTDIR here, ENOENT for
    // "no/such/parent" above.
    EXPECT_EQ(this->write(this->at(u"file/below"), "x").value(), ENOTDIR);
}

TYPED_TEST(FileSystemOpsConformance, PermissionsRoundTripWithSpecialBits) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    ASSERT_FALSE(this->errnoOf([&](error_code& ec) { this->ops().createFolder(this->at(u"d"), ec); }));
    // The order matters, as each call must replace the whole mode and not add to it: the
    // set-user-ID bit of 04755 has to be gone after no_perms, and the sticky bit of 01777 after
    // 0700. The mode of "f" must also be readable when the file grants nobody anything.
    const struct {
        const char16_t* name;
        opc::Perms::Perms_tag perms;
    } cases[] = {
        {u"f", static_cast<opc::Perms::Perms_tag>(0640)},
        {u"f", static_cast<opc::Perms::Perms_tag>(04755)},
        {u"f", opc::Perms::no_perms},
        {u"d", static_cast<opc::Perms::Perms_tag>(01777)},
        {u"d", static_cast<opc::Perms::Perms_tag>(0700)},
    };
    for (const auto& c : cases) {
        const std::u16string path = this->at(c.name);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setPermissions(path, c.perms, ec); }), 0);
        error_code ec;
        EXPECT_EQ(this->ops().getPermissions(path, ec), c.perms) << std::oct << c.perms;
        EXPECT_FALSE(ec);
    }
}

TYPED_TEST(FileSystemOpsConformance, PermissionsRefuseLinksBadBitsAndMissingPaths) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    // A known starting mode, so that a change made by one of the refused calls below would be
    // noticed.
    const auto before = static_cast<opc::Perms::Perms_tag>(0640);
    ASSERT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setPermissions(this->at(u"f"), before, ec); }), 0);
    ASSERT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(this->at(u"f"), this->at(u"l"), ec); }),
              0);

    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setPermissions(this->at(u"l"), opc::Perms::all_all, ec); }),
              ELOOP);
    // perms_not_known is an answer, not a mode: getPermissions returns it on failure, as for the
    // missing path below. Refusing it here means that a failed answer passed straight on changes
    // nothing.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) {
                  this->ops().setPermissions(this->at(u"f"), opc::Perms::perms_not_known, ec);
              }),
              EINVAL);
    error_code ec;
    EXPECT_EQ(this->ops().getPermissions(this->at(u"f"), ec), before) << "neither call changed the file";
    // Reading describes what the link points to.
    EXPECT_EQ(this->ops().getPermissions(this->at(u"l"), ec), before);

    // Here the error is looked for on the path itself, so a missing entry gives ENOENT and not the
    // ELOOP of a link.
    EXPECT_EQ(this->errnoOf([&](error_code& e) { this->ops().setPermissions(this->at(u"missing"), before, e); }),
              ENOENT);
    EXPECT_EQ(this->ops().getPermissions(this->at(u"missing"), ec), opc::Perms::perms_not_known);
    EXPECT_EQ(ec.value(), ENOENT);
}

TYPED_TEST(FileSystemOpsConformance, TimesRoundTripToTheMicrosecond) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    // The first is 01:46:40, which in UTC is 1000000000 seconds after the epoch. The second is
    // 23:59:59.999999 on a leap day, which loses its last digits if the time is kept in whole
    // seconds or milliseconds. The third is the epoch itself, where a zero must count as a real
    // time.
    const ptime times[] = {
        ptime(boost::gregorian::date(2001, 9, 9), boost::posix_time::seconds(6400)),
        ptime(boost::gregorian::date(2024, 2, 29), boost::posix_time::microseconds(86399999999)),
        ptime(boost::gregorian::date(1970, 1, 1)),
    };
    for (const ptime& t : times) {
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setLastModifiedTime(this->at(u"f"), t, ec); }), 0);
        error_code ec;
        EXPECT_EQ(this->ops().getLastModifiedTime(this->at(u"f"), ec), t);
        EXPECT_FALSE(ec);
    }
}

TYPED_TEST(FileSystemOpsConformance, TimesNeverFollowLinks) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    const ptime fileTime(boost::gregorian::date(2010, 1, 2), boost::posix_time::hours(3));
    const ptime linkTime(boost::gregorian::date(2020, 5, 6), boost::posix_time::hours(7));
    ASSERT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setLastModifiedTime(this->at(u"f"), fileTime, ec); }),
              0);
    // The target is relative and is resolved from the folder that holds the link, so "f" means the
    // file next to it.
    ASSERT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"f", this->at(u"l"), ec); }), 0);

    // Unlike setPermissions, which refuses a link with ELOOP, setting a time on a link succeeds;
    // the check below shows that it did not reach the file behind it.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setLastModifiedTime(this->at(u"l"), linkTime, ec); }),
              0);
    error_code ec;
    EXPECT_EQ(this->ops().getLastModifiedTime(this->at(u"f"), ec), fileTime);
}

TYPED_TEST(FileSystemOpsConformance, TimesRefuseSpecialValuesAndMissingPaths) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    // Neither value stands for a point in time that a file could carry. The file exists, so EINVAL
    // can only be about the time.
    for (const ptime& special : {ptime(boost::posix_time::not_a_date_time), ptime(boost::posix_time::pos_infin)}) {
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setLastModifiedTime(this->at(u"f"), special, ec); }),
                  EINVAL);
    }
    const ptime t(boost::gregorian::date(2010, 1, 2));
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().setLastModifiedTime(this->at(u"missing"), t, ec); }),
              ENOENT);
    error_code ec;
    // A failure returns not_a_date_time along with the error, a value that setLastModifiedTime
    // refuses in turn.
    EXPECT_TRUE(this->ops().getLastModifiedTime(this->at(u"missing"), ec).is_not_a_date_time());
    EXPECT_EQ(ec.value(), ENOENT);
}

TYPED_TEST(FileSystemOpsConformance, ExistsSeesEveryKindOfEntryAndAnswersMissingWithoutError) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    error_code ec;
    this->ops().createFolder(this->at(u"d"), ec);
    this->ops().createSymlink(this->at(u"gone"), this->at(u"dangling"), ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(this->exists(this->at(u"f")));
    EXPECT_TRUE(this->exists(this->at(u"d")));
    // The link is an entry in its own right, so it exists even though its target does not. A
    // caller that wants to know whether a name is free needs this answer.
    EXPECT_TRUE(this->exists(this->at(u"dangling")));
    EXPECT_FALSE(this->exists(this->at(u"missing")));
    EXPECT_FALSE(this->exists(this->at(u"missing/below")));
    // Looking below a file gives ENOTDIR on POSIX, and this too has to come back as a plain "no"
    // without an error.
    EXPECT_FALSE(this->exists(this->at(u"f/below")));
}

TYPED_TEST(FileSystemOpsConformance, IsFolderAnswersForTheEntryItselfWithoutFollowingALink) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    error_code ec;
    this->ops().createFolders(this->at(u"d/inner"), ec);
    this->ops().createSymlink(u"d", this->at(u"toFolder"), ec);
    this->ops().createSymlink(this->at(u"gone"), this->at(u"dangling"), ec);
    ASSERT_FALSE(ec);
    // Only a real folder at the final component counts. Missing paths, and paths below a file, are
    // a false without an error, as with exists.
    const struct {
        std::u16string path;
        bool folder;
    } cases[] = {
        {this->root(), true},          {this->at(u"d"), true},        {this->at(u"d/inner"), true},
        {this->at(u"toFolder/inner"), true},  // links before the final component are followed
        {this->at(u"toFolder"), false}, {this->at(u"dangling"), false}, {this->at(u"f"), false},
        {this->at(u"missing"), false}, {this->at(u"f/below"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toUDEString(c.path));
        // Starts as the wrong answer, so a call that fails to deliver a result cannot pass by
        // luck.
        bool folder = !c.folder;
        EXPECT_EQ(this->errnoOf([&](error_code& code) { folder = this->ops().isFolder(c.path, code); }), 0);
        EXPECT_EQ(folder, c.folder);
    }
    qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    // A name that cannot be expressed in the encoding is an error and not a "no", since no entry
    // was looked up at all.
    EXPECT_EQ(this->errnoOf([&](error_code& code) { this->ops().isFolder(this->at(u"\u20AC"), code); }), EINVAL);
}

TYPED_TEST(FileSystemOpsConformance, CreateFolderMakesOneLevel) {
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolder(this->at(u"d"), ec); }), 0);
    EXPECT_TRUE(this->exists(this->at(u"d")));
    // An existing folder is an error here, while createFolders accepts it; a caller can thus tell
    // whether it was the one that made the folder.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolder(this->at(u"d"), ec); }), EEXIST);
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolder(this->at(u"x/y"), ec); }), ENOENT);
    // The failed call must not leave the missing parent behind.
    EXPECT_FALSE(this->exists(this->at(u"x")));
}

TYPED_TEST(FileSystemOpsConformance, CreateFoldersMakesTheMissingAncestors) {
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->at(u"a/b//c/"), ec); }), 0);
    EXPECT_FALSE(this->write(this->at(u"a/b/c/file"), "x"));
    // Again, and through a link to a folder: nothing to do, no error.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->at(u"a/b/c"), ec); }), 0);
    // The link's target "a/b" is relative to the root that holds the link. Going through "ab",
    // only "d" is left to make, as "c" is already there; the check then uses the direct path to
    // see that it landed in the real folder.
    ASSERT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"a/b", this->at(u"ab"), ec); }), 0);
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->at(u"ab/c/d"), ec); }), 0);
    EXPECT_TRUE(this->exists(this->at(u"a/b/c/d")));
}

TYPED_TEST(FileSystemOpsConformance, CreateFoldersFailsWhenAFileIsInTheWay) {
    ASSERT_FALSE(this->write(this->at(u"f"), "x"));
    // createFolders accepts an existing folder but not an existing file, as the caller could not
    // put anything below it.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->at(u"f"), ec); }), EEXIST);
    // Any error will do: the test does not fix which errno reports a file in the middle of the
    // path.
    EXPECT_NE(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->at(u"f/sub"), ec); }), 0);
    EXPECT_EQ(this->read(this->at(u"f")), "x");
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(u"", ec); }), ENOENT);
}

TYPED_TEST(FileSystemOpsConformance, SymlinksPointWhereTheyAreToldAndNeverReplace) {
    ASSERT_FALSE(this->write(this->at(u"one"), "1"));
    ASSERT_FALSE(this->write(this->at(u"two"), "2"));
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"one", this->at(u"rel"), ec); }), 0);
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(this->at(u"one"), this->at(u"abs"), ec); }),
              0);
    EXPECT_EQ(this->read(this->at(u"rel")), "1");
    EXPECT_EQ(this->read(this->at(u"abs")), "1");

    // An existing link or file at the link path is an error and stays as it was.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"two", this->at(u"rel"), ec); }), EEXIST);
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"two", this->at(u"one"), ec); }), EEXIST);
    EXPECT_EQ(this->read(this->at(u"rel")), "1");
    EXPECT_EQ(this->read(this->at(u"one")), "1");
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createSymlink(u"one", this->at(u"no/dir/l"), ec); }),
              ENOENT);
}

TYPED_TEST(FileSystemOpsConformance, PathsThatCannotBeConvertedTouchNothing) {
    qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    // U+0000 would cut the name short; a lone surrogate and the euro sign have no Latin-1 form.
    // Each would otherwise name some other file.
    const std::u16string bad[] = {this->at(std::u16string(u"a\0b", 3)), this->at(u"a\xD800"), this->at(u"\u20AC")};
    const ptime t(boost::gregorian::date(2010, 1, 2));
    // This is the file that "a\0b" would name if it were cut at the null. A call that let the
    // short name through would succeed on it, and opening it for output would empty it, which the
    // last read of "a" would show.
    ASSERT_FALSE(this->write(this->at(u"a"), "x"));
    for (const std::u16string& path : bad) {
        opc::FileSystemOps& ops = this->ops();
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createOutputStream(path, outMode, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createInputStream(path, inMode, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.getPermissions(path, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.getLastModifiedTime(path, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.setPermissions(path, opc::Perms::owner_all, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.setLastModifiedTime(path, t, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.exists(path, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createFolder(path, ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createFolders(path, ec); }), EINVAL);
        // The bad text is the link's target here and the link's own path in the next call. Both
        // are converted, and a target that fails must not leave a link "l" behind.
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createSymlink(path, this->at(u"l"), ec); }), EINVAL);
        EXPECT_EQ(this->errnoOf([&](error_code& ec) { ops.createSymlink(this->at(u"a"), path, ec); }), EINVAL);
    }
    EXPECT_FALSE(this->exists(this->at(u"l")));
    EXPECT_EQ(this->read(this->at(u"a")), "x");
    // Latin-1 names themselves are fine.
    EXPECT_FALSE(this->write(this->at(u"caf\u00E9"), "y"));
    EXPECT_EQ(this->read(this->at(u"caf\u00E9")), "y");
}

TYPED_TEST(FileSystemOpsConformance, GetExtensionHasNoDot) {
    // Only the last component counts, so "/d.x/notes" has no extension, and only what follows its
    // last dot, so "a.tar.gz" gives "gz". A dot that starts the name does not begin an extension:
    // ".profile" gives none, ".hidden.conf" gives "conf". A trailing dot gives an empty one.
    const struct {
        std::u16string path, extension;
    } cases[] = {
        {u"notes.txt", u"txt"},         {u"/d/notes.txt", u"txt"},   {u"a.tar.gz", u"gz"},
        {u"/d/notes", u""},             {u"/d/.profile", u""},       {u"/d.x/notes", u""},
        {u"/d/notes.", u""},            {u"/d/.hidden.conf", u"conf"}, {u"", u""},
        {u"/d/caf\u00E9.\u00E9t\u00E9", u"\u00E9t\u00E9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(this->ops().getExtension(c.path), c.extension) << opc::toASCIIString(c.path);
}

TYPED_TEST(FileSystemOpsConformance, AppendPathNeverLeavesTheRoot) {
    // Empty and "." components vanish, and ".." removes the component before it, but never one of
    // the root's: for "a/../../x" the first ".." removes "a", the second finds nothing left, and
    // the result is "/r/x". Only a component of exactly two dots counts, so "..." and "a..b" are
    // ordinary names. An empty root makes the result relative.
    const struct {
        std::u16string root, path, joined;
    } cases[] = {
        {u"/r", u"/a/b", u"/r/a/b"},       {u"/r/", u"a/b", u"/r/a/b"},      {u"/r", u"a//b/", u"/r/a/b"},
        {u"/", u"/a", u"/a"},              {u"", u"/a", u"a"},               {u"r", u"a", u"r/a"},
        {u"/r", u"", u"/r"},               {u"/r", u"/", u"/r"},             {u"/r", u"/./a/.", u"/r/a"},
        {u"/r", u"/a/../b", u"/r/b"},      {u"/r", u"/../x", u"/r/x"},       {u"/r", u"a/../../x", u"/r/x"},
        {u"/r", u"/../../../etc/passwd", u"/r/etc/passwd"},                  {u"/r", u"/..", u"/r"},
        {u"/r", u"/...", u"/r/..."},       {u"/r", u"/a..b", u"/r/a..b"},    {u"/r/x", u"/../y", u"/r/x/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(this->ops().appendPath(c.root, c.path), c.joined)
            << opc::toASCIIString(c.root) << " + " << opc::toASCIIString(c.path);
    }
}

TYPED_TEST(FileSystemOpsConformance, GetParentPathDropsTheLastComponent) {
    // Repeated calls come to an end at the empty string: "/a/b" gives "/a", then "/", then "". A
    // relative path never gains a slash: "a/b" gives "a", then "". Trailing and doubled slashes do
    // not count as components.
    const struct {
        std::u16string path, parent;
    } cases[] = {
        {u"/a/b", u"/a"}, {u"/a/b/", u"/a"}, {u"/a", u"/"}, {u"/a//b", u"/a"}, {u"a/b", u"a"},
        {u"a", u""},      {u"/", u""},       {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(this->ops().getParentPath(c.path), c.parent) << opc::toASCIIString(c.path);
}

TYPED_TEST(FileSystemOpsConformance, JoinedPathsCanBeCreated) {
    // What extraction does: join an entry path under the root, make its parent, write it.
    const std::u16string path = this->ops().appendPath(this->root(), u"/x/../y/z.txt");
    // The ".." is resolved in the text, so "x" drops out and need not exist.
    EXPECT_EQ(path, this->root() + u"/y/z.txt");
    // createOutputStream does not make missing parents, so this has to come before the write.
    EXPECT_EQ(this->errnoOf([&](error_code& ec) { this->ops().createFolders(this->ops().getParentPath(path), ec); }), 0);
    EXPECT_FALSE(this->write(path, "z"));
    EXPECT_EQ(this->read(this->at(u"y/z.txt")), "z");
}

}  // namespace
