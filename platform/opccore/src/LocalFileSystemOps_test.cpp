// What only the real disk shows; the behaviour every accessor shares is in
// FileSystemOpsConformance_test.cpp.
#include <opc/FileSystemOps.h>
#include <opc/Text.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>

#include <qxtest/ScopedDefaultEncoding.h>
#include <qxtest/TempDir.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <ios>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using boost::system::error_code;

// LocalFileSystemOps leaves its mode parameter unnamed, so these values satisfy the signature but
// do not change how a file is opened.
constexpr unsigned int inMode = std::ios_base::in | std::ios_base::binary;
constexpr unsigned int outMode = std::ios_base::out | std::ios_base::binary;

// gtest builds a new fixture for each test, so each has its own folder and an ec of 0. The calls
// on ops set ec on failure and do not reset it on success, so a test that has provoked one error
// must clear ec before it checks the next.
class LocalFileSystemOpsTest : public ::testing::Test {
protected:
    // Takes the name as raw bytes and asks the system directly, so the check does not depend on
    // the conversion under test. lstat makes a dangling link count as present.
    bool isOnDisk(const std::string& name) {
        struct stat st;
        return ::lstat(dir.file(name).c_str(), &st) == 0;
    }

    // readlink adds no terminating zero, so the string is built from the returned length. Empty if
    // the name is missing or not a link.
    std::string linkTarget(const std::string& name) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(dir.file(name).c_str(), buffer, sizeof buffer);
        return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
    }

    qxtest::TempDir dir;
    opc::LocalFileSystemOps ops;
    error_code ec{0, boost::system::system_category()};
};

// ops exists before either encoding is set, so this passes only if names are converted with the
// encoding in force at each call, not one remembered at construction.
TEST_F(LocalFileSystemOpsTest, NamesReachTheDiskInTheUsersEncoding) {
    {
        qxtest::ScopedDefaultEncoding utf8("UTF-8");
        // The surrogate pair D83D DE00 is one character, U+1F600, and must come out as the four
        // bytes F0 9F 98 80, not as two halves of three bytes each.
        ASSERT_TRUE(ops.createOutputStream(dir.u16("") + u"/caf\u00E9 \xD83D\xDE00", outMode, ec)) << ec.message();
        EXPECT_TRUE(isOnDisk("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    }
    {
        qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
        ASSERT_TRUE(ops.createOutputStream(dir.u16("") + u"/na\u00EFve", outMode, ec)) << ec.message();
        EXPECT_TRUE(isOnDisk("na\xEFve"));
        // A link carries two names, its own and its target's. Both are converted: U+00E9 becomes
        // the byte E9 and U+00EF the byte EF.
        ops.createSymlink(u"na\u00EFve", dir.u16("") + u"/l\u00E9", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(linkTarget("l\xE9"), "na\xEFve");
    }
}

TEST_F(LocalFileSystemOpsTest, AFailedWriteThroughALinkLeavesBothAlone) {
    qxtest::TempDir outside;
    qxtest::writeFile(outside.file("secret"), "keep me");
    ops.createSymlink(outside.u16("secret"), dir.u16("link"), ec);
    ops.createSymlink(outside.u16(""), dir.u16("folderlink"), ec);
    // One check covers both links, because a successful second call leaves an error from the first
    // in ec.
    ASSERT_FALSE(ec) << ec.message();

    EXPECT_FALSE(ops.createOutputStream(dir.u16("link"), outMode, ec));
    EXPECT_EQ(ec.value(), ELOOP);
    // The open asks for O_TRUNC, so following the link would empty the target even if nothing were
    // written afterwards.
    EXPECT_EQ(qxtest::readFile(outside.file("secret")), "keep me");
    EXPECT_EQ(linkTarget("link"), outside.file("secret"));

    ec.clear();
    // A followed link would fail here too, but with EISDIR. ELOOP shows that the link itself was
    // refused, whatever it points to.
    EXPECT_FALSE(ops.createOutputStream(dir.u16("folderlink"), outMode, ec));
    EXPECT_EQ(ec.value(), ELOOP);
}

TEST_F(LocalFileSystemOpsTest, AFifoIsRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ops.createOutputStream(dir.u16("fifo"), outMode, ec));
    // ENXIO comes from the non-blocking open when nobody reads. EEXIST is the answer of the
    // regular-file check, should a system let that open through.
    EXPECT_TRUE(ec.value() == ENXIO || ec.value() == EEXIST) << ec.message();

    // With a reader the open itself succeeds, but a FIFO is still not a file.
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // Without O_NONBLOCK, opening the read end would itself wait for a writer.
    ASSERT_GE(reader, 0);
    ec.clear();
    // The reader has to stay open across this call, or the open would fail before the file type is
    // looked at.
    EXPECT_FALSE(ops.createOutputStream(dir.u16("fifo"), outMode, ec));
    EXPECT_EQ(ec.value(), EEXIST);
    ::close(reader);
}

TEST_F(LocalFileSystemOpsTest, NewFilesGetTheUsualModeLessTheUmask) {
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early. Files ask for 0666 and folders for 0777: less 027 that gives
    // 0640 and 0750.
    const mode_t old = ::umask(027);
    EXPECT_TRUE(ops.createOutputStream(dir.u16("f"), outMode, ec));
    ops.createFolder(dir.u16("d"), ec);
    ::umask(old);
    ASSERT_FALSE(ec);
    EXPECT_EQ(ops.getPermissions(dir.u16("f"), ec), static_cast<opc::Perms::Perms_tag>(0640));
    EXPECT_EQ(ops.getPermissions(dir.u16("d"), ec), static_cast<opc::Perms::Perms_tag>(0750));
}

TEST_F(LocalFileSystemOpsTest, LargeFilesStreamThroughBothWays) {
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    // i * 31 alone repeats every 256 bytes, so blocks of 4096 would all be alike. The slow i /
    // 4093 term shifts the pattern from block to block, so one that is lost, doubled or swapped
    // with its neighbour shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
    {
        const auto out = ops.createOutputStream(dir.u16("big"), outMode, ec);
        ASSERT_TRUE(out) << ec.message();
        // Small and large writes, so both the buffer and the direct path are used.
        std::size_t done = 0;
        // The steps run 1, 4, 13, 40 and so on. The fourteenth would be 2391484 bytes and is cut
        // to the 1949998 that remain.
        for (std::size_t step = 1; done < bytes.size(); step = step * 3 + 1) {
            const std::size_t n = std::min(step, bytes.size() - done);
            out->write(bytes.data() + done, static_cast<std::streamsize>(n));
            done += n;
        }
        // Bytes still in the buffer have not met the disk yet, so good() says little about them
        // before the flush.
        out->flush();
        ASSERT_TRUE(out->good());
    }
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(qxtest::readFile(dir.file("big")) == bytes);

    const auto in = ops.createInputStream(dir.u16("big"), inMode, ec);
    const auto copy = ops.createOutputStream(dir.u16("copy"), outMode, ec);
    ASSERT_TRUE(in && copy) << ec.message();
    opc::StdIStreamAdaptor source(*in);
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(source, *copy), bytes.size());
    // copy is still open when the file is read back, so whatever its buffer holds must be pushed
    // out first.
    copy->flush();
    EXPECT_TRUE(qxtest::readFile(dir.file("copy")) == bytes);
}

// Files of /proc say their size is 0 and come in several short reads: the stream must not take
// the first short read for the end.
TEST_F(LocalFileSystemOpsTest, AFileThatSaysItIsEmptyIsReadToItsEnd) {
    const std::string path = "/proc/cpuinfo";
    // The reference: plain read calls until one returns 0 or fails. It adds the number of
    // non-empty reads to the caller's count and gives an empty string if the file does not open.
    const auto readPlainly = [&](std::size_t& reads) {
        std::string bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char chunk[64 * 1024];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            ++reads;
        }
        if (fd >= 0) ::close(fd);
        return bytes;
    };
    const auto readThroughTheStream = [&](bool withAttributes) {
        opc::LocalFileSystemOps::Attributes attributes;
        const auto in = withAttributes ? ops.openWithAttributes(opc::fromUTF8(path), ec, attributes)
                                       : ops.createInputStream(opc::fromUTF8(path), inMode, ec);
        std::string bytes;
        if (!in) return bytes;
        std::string chunk(64 * 1024, '\0');
        // The last chunk is usually short, which sets failbit although its bytes are good. So the
        // loop goes by gcount, not by the stream's state; the read after that one delivers nothing
        // and ends it.
        while (in->read(&chunk[0], static_cast<std::streamsize>(chunk.size())), in->gcount() > 0) {
            bytes.append(chunk, 0, static_cast<std::size_t>(in->gcount()));
        }
        return bytes;
    };
    std::size_t reads = 0;
    // With a single read, a stream that stops after the first one would pass unnoticed. The left
    // side of || runs first, so reads is already counted when it is compared.
    if (readPlainly(reads).empty() || reads < 2) GTEST_SKIP() << path << " is not read in several short reads here";
    for (const bool withAttributes : {false, true}) {
        SCOPED_TRACE(withAttributes ? "opened with its attributes" : "opened alone");
        // The text may change between two reads of it (a clock rate): a few tries.
        std::string plain, streamed;
        // Both strings start out empty and therefore equal, so the first attempt needs its own
        // condition to run at all.
        for (int attempt = 0; attempt < 3 && (attempt == 0 || streamed != plain); ++attempt) {
            plain = readPlainly(reads);
            streamed = readThroughTheStream(withAttributes);
        }
        EXPECT_EQ(streamed.size(), plain.size());
        EXPECT_TRUE(streamed == plain);
    }
}

TEST_F(LocalFileSystemOpsTest, InputStreamsSeek) {
    qxtest::writeFile(dir.file("f"), "0123456789");
    const auto in = ops.createInputStream(dir.u16("f"), inMode, ec);
    ASSERT_TRUE(in);
    char c = 0;
    in->get(c);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(in->tellg(), 1);
    in->seekg(-3, std::ios_base::end);
    // Three back from the end of ten bytes is offset 7. The iterators read on to the end, which
    // leaves the stream there for the next step.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()), "789");

    opc::StdIStreamAdaptor adaptor(*in);
    // The read that follows returns all ten bytes only if reset goes back to the start of the
    // file. Asking for 16 makes it run into the end, so eof must hold.
    adaptor.reset();
    std::uint8_t buffer[16];
    EXPECT_EQ(adaptor.read(buffer, sizeof buffer), 10u);
    EXPECT_TRUE(adaptor.eof());
}

TEST_F(LocalFileSystemOpsTest, TimesAreReadAndSetOnWhatThePathNames) {
    qxtest::writeFile(dir.file("f"), "x");
    // A time set from outside, with nanoseconds: read back to the microsecond.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
    // 1700000000 seconds is 2023-11-14 22:13:20 UTC, and 123456789 ns divided by 1000 in integers
    // leaves 123456 microseconds.
    const boost::posix_time::ptime expected(boost::gregorian::date(2023, 11, 14),
                                            boost::posix_time::time_duration(22, 13, 20) +
                                                boost::posix_time::microseconds(123456));
    EXPECT_EQ(ops.getLastModifiedTime(dir.u16("f"), ec), expected);

    // On a link the link's own time changes, the file's does not.
    ASSERT_EQ(::symlink("f", dir.file("l").c_str()), 0);
    const boost::posix_time::ptime linkTime(boost::gregorian::date(2001, 2, 3));
    ops.setLastModifiedTime(dir.u16("l"), linkTime, ec);
    ASSERT_FALSE(ec) << ec.message();
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("l").c_str(), &st), 0);
    // Midnight UTC on 2001-02-03. lstat looks at the link; the stat below follows it and must
    // still find the time set on the file at the start.
    EXPECT_EQ(st.st_mtim.tv_sec, 981158400);
    ASSERT_EQ(::stat(dir.file("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

TEST(LocalFileSystemOpsTimes, TimesNoPtimeHoldsAreAnErrorNotAWrongTime) {
    // tmpfs keeps any 64-bit time, as a file from an archive may carry; most disks cannot.
    const std::string file = "/dev/shm/qx-times-" + std::to_string(::getpid());
    // O_EXCL makes the open fail on an existing name, so the test changes and removes only a file
    // it made itself. The process id keeps parallel runs apart.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) GTEST_SKIP() << "no tmpfs at /dev/shm";
    ::close(fd);
    opc::LocalFileSystemOps ops;
    const std::u16string path(file.begin(), file.end());
    // Year 14645, and year 1336.
    for (const time_t seconds : {static_cast<time_t>(400000000000), static_cast<time_t>(-20000000000)}) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        // A file system that refuses such a time gives nothing to check, so that value is passed
        // over.
        if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) continue;
        // New for each value, so that the EOVERFLOW of the first cannot stand in for the second.
        error_code ec(0, boost::system::system_category());
        EXPECT_TRUE(ops.getLastModifiedTime(path, ec).is_not_a_date_time()) << seconds;
        EXPECT_EQ(ec.value(), EOVERFLOW) << seconds;
    }
    ::unlink(file.c_str());
}

// One stat answers both questions; it must answer them as the two calls do, links followed,
// errors alike, and a time that no ptime holds failing the time alone. Opening with the
// attributes opens as createInputStream does and answers as the two calls do.
TEST_F(LocalFileSystemOpsTest, AttributesAreWhatTheTwoCallsGive) {
    qxtest::writeFile(dir.file("f"), "x");
    // The extra 04000 bit shows that more than the nine rwx bits comes through.
    ASSERT_EQ(::chmod(dir.file("f").c_str(), 04751), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
    ASSERT_EQ(::symlink("f", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("gone", dir.file("dangling").c_str()), 0);
    ops.createFolder(dir.u16("d"), ec);
    ASSERT_FALSE(ec);
    // The cases differ in where they fail: dangling and missing give ENOENT, f/below ENOTDIR, and
    // the lone surrogate EINVAL before any system call. The folder has attributes but does not
    // open, as reading it is refused with EISDIR.
    std::vector<std::u16string> paths = {dir.u16("f"), dir.u16("link"), dir.u16("dangling"), dir.u16("d"),
                                         dir.u16("missing"), dir.u16("f/below"), dir.u16("f") + u"\xD800"};
    // tmpfs keeps a time beyond the years a ptime holds.
    const std::string far = "/dev/shm/qx-attributes-" + std::to_string(::getpid());
    const int fd = ::open(far.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::close(fd);
        const struct timespec farTimes[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(400000000000), 0}};
        // Joins the list only if the time was really stored. Its permissions must then succeed
        // while its time alone fails with EOVERFLOW.
        if (::utimensat(AT_FDCWD, far.c_str(), farTimes, 0) == 0) paths.emplace_back(far.begin(), far.end());
    }
    for (const std::u16string& path : paths) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        error_code permissionsError(0, boost::system::system_category());
        error_code timeError(0, boost::system::system_category());
        const opc::Perms::Perms_tag permissions = ops.getPermissions(path, permissionsError);
        const boost::posix_time::ptime time = ops.getLastModifiedTime(path, timeError);
        const opc::LocalFileSystemOps::Attributes attributes = ops.getAttributes(path);
        EXPECT_EQ(attributes.permissions, permissions);
        EXPECT_EQ(attributes.permissionsError, permissionsError);
        EXPECT_EQ(attributes.permissionsError.category(), boost::system::system_category());
        EXPECT_EQ(attributes.lastModifiedTime, time);
        EXPECT_EQ(attributes.lastModifiedTime.is_not_a_date_time(), time.is_not_a_date_time());
        EXPECT_EQ(attributes.lastModifiedTimeError, timeError);

        error_code openError(0, boost::system::system_category());
        const bool opens = static_cast<bool>(ops.createInputStream(path, inMode, openError));
        error_code openedError(0, boost::system::system_category());
        opc::LocalFileSystemOps::Attributes opened;
        const boost::shared_ptr<std::istream> stream = ops.openWithAttributes(path, openedError, opened);
        EXPECT_EQ(static_cast<bool>(stream), opens);
        EXPECT_EQ(openedError, openError);
        // openWithAttributes fills in the attributes only when it returns a stream, so after a
        // failed open there is nothing to compare.
        if (!stream) continue;
        EXPECT_EQ(opened.permissions, permissions);
        EXPECT_EQ(opened.permissionsError, permissionsError);
        EXPECT_EQ(opened.lastModifiedTime, time);
        EXPECT_EQ(opened.lastModifiedTime.is_not_a_date_time(), time.is_not_a_date_time());
        EXPECT_EQ(opened.lastModifiedTimeError, timeError);
        // Besides f and its link, only the tmpfs file opens, and it is empty.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>()),
                  path == dir.u16("f") || path == dir.u16("link") ? "x" : "");
    }
    if (fd >= 0) ::unlink(far.c_str());
    // The loop only compares the calls with each other, and they could all be wrong alike. These
    // lines pin the actual values, seen through the link.
    const opc::LocalFileSystemOps::Attributes linked = ops.getAttributes(dir.u16("link"));
    EXPECT_EQ(linked.permissions, static_cast<opc::Perms::Perms_tag>(04751));
    EXPECT_EQ(linked.lastModifiedTime, ops.getLastModifiedTime(dir.u16("f"), ec));
    EXPECT_EQ(ops.getAttributes(dir.u16("missing")).permissionsError, boost::system::errc::no_such_file_or_directory);
}

TEST_F(LocalFileSystemOpsTest, ErrorsCarryTheSystemsCodeAndText) {
    EXPECT_FALSE(ops.createInputStream(dir.u16("missing"), inMode, ec));
    // Compares by meaning with a portable condition, while the next line demands that the code
    // itself stays in the system category, where its value is a plain errno.
    EXPECT_EQ(ec, boost::system::errc::no_such_file_or_directory);
    EXPECT_EQ(ec.category(), boost::system::system_category());
    // The C library's text for ENOENT in the C locale.
    EXPECT_EQ(ec.message(), "No such file or directory");
}

}  // namespace
