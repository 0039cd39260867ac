/*
 * Checks the fault-injecting layer and the in-memory file system beneath it. The fixture builds
 * ops on top of disk: tests set faults or budgets on ops, call through it, and then ask disk
 * directly what really happened, which is neither recorded nor subject to faults. The last two
 * tests use the in-memory file system alone, for stream lifetime and link resolution.
 */
#include <qxtest/FaultInjectingFileSystemOps.h>
#include <qxtest/MemoryFileSystemOps.h>

#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>

#include <qxtest/Expect.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using boost::system::error_code;
using Call = qxtest::FaultInjectingFileSystemOps::Call;

constexpr unsigned int inMode = std::ios_base::in | std::ios_base::binary;
constexpr unsigned int outMode = std::ios_base::out | std::ios_base::binary;

error_code sysError(int value) { return error_code(value, boost::system::system_category()); }

class FaultInjectingFileSystemOpsTest : public ::testing::Test {
protected:
    // disk must be declared before ops, since members are initialised in that order and ops is
    // built on disk.
    qxtest::MemoryFileSystemOps disk;
    qxtest::FaultInjectingFileSystemOps ops{disk};
};

TEST_F(FaultInjectingFileSystemOpsTest, TheNthCallFailsAndNeverReachesTheTarget) {
    // "/two" is the second call and gets ENOSPC; the success of "/three" shows that the fault hits
    // once.
    ops.failNth(Call::CreateOutputStream, 2, sysError(ENOSPC));
    const std::u16string paths[] = {u"/one", u"/two", u"/three"};
    std::vector<int> results;
    for (const std::u16string& path : paths) {
        // A fresh code each round keeps the error of the second call from showing up in the third
        // result.
        error_code ec(0, boost::system::system_category());
        const auto stream = ops.createOutputStream(path, outMode, ec);
        EXPECT_EQ(static_cast<bool>(stream), !ec);
        results.push_back(ec.value());
    }
    EXPECT_EQ(results, (std::vector<int>{0, ENOSPC, 0}));
    EXPECT_TRUE(disk.isFile(u"/one"));
    EXPECT_FALSE(disk.isFile(u"/two"));
    EXPECT_TRUE(disk.isFile(u"/three"));
    EXPECT_EQ(ops.count(Call::CreateOutputStream), 3u);
}

TEST_F(FaultInjectingFileSystemOpsTest, EveryCallOfAKindCanFailWithItsFailureValue) {
    disk.addFile(u"/f", "x");
    const error_code denied = sysError(EACCES);
    for (Call call : {Call::CreateInputStream, Call::GetPermissions, Call::GetLastModifiedTime, Call::SetPermissions,
                      Call::SetLastModifiedTime, Call::Exists, Call::CreateFolder, Call::CreateFolders,
                      Call::CreateSymlink})
        ops.failAll(call, denied);

    error_code ec;
    EXPECT_FALSE(ops.createInputStream(u"/f", inMode, ec));
    EXPECT_EQ(ec, denied);
    // Cleared between calls, because a leftover code from the previous one would let the next
    // check pass even if its fault did not fire.
    ec.clear();
    EXPECT_EQ(ops.getPermissions(u"/f", ec), opc::Perms::perms_not_known);
    EXPECT_EQ(ec, denied);
    ec.clear();
    EXPECT_TRUE(ops.getLastModifiedTime(u"/f", ec).is_not_a_date_time());
    EXPECT_EQ(ec, denied);
    ec.clear();
    EXPECT_FALSE(ops.exists(u"/f", ec));
    EXPECT_EQ(ec, denied);
    // Two rounds, because a fault set with failAll() must not be used up by its first hit.
    for (int round = 0; round < 2; ++round) {
        ec.clear();
        ops.createFolders(u"/a/b", ec);
        EXPECT_EQ(ec, denied);
    }
    ec.clear();
    ops.createSymlink(u"/f", u"/l", ec);
    EXPECT_EQ(ec, denied);
    ec.clear();
    ops.setPermissions(u"/f", opc::Perms::owner_all, ec);
    EXPECT_EQ(ec, denied);

    EXPECT_FALSE(disk.isFolder(u"/a"));
    EXPECT_FALSE(disk.isLink(u"/l"));
    error_code unchanged;
    // The mode is still the one addFile() gave the file: 0666 without the bits of the default
    // umask 022.
    EXPECT_EQ(disk.getPermissions(u"/f", unchanged), static_cast<opc::Perms::Perms_tag>(0644));
}

TEST_F(FaultInjectingFileSystemOpsTest, CallsWithoutFaultsAreForwardedAndRecorded) {
    error_code ec;
    ops.createFolders(u"/d/e", ec);
    ops.createSymlink(u"target", u"/d/link", ec);
    ASSERT_FALSE(ec);
    // The ".." is resolved in the result, while the record checked below keeps the argument as it
    // was passed.
    EXPECT_EQ(ops.appendPath(u"/root", u"/d/../x"), u"/root/x");
    EXPECT_EQ(ops.getParentPath(u"/d/e"), u"/d");
    EXPECT_EQ(ops.getExtension(u"/d/a.txt"), u"txt");
    EXPECT_TRUE(disk.isFolder(u"/d/e"));
    EXPECT_EQ(disk.linkTarget(u"/d/link"), u"target");

    EXPECT_EQ(ops.callLines(), (std::vector<std::string>{"createFolders /d/e", "createSymlink target /d/link",
                                                          "appendPath /root /d/../x", "getParentPath /d/e",
                                                          "getExtension /d/a.txt"}));
    ASSERT_EQ(ops.calls(Call::CreateSymlink).size(), 1u);
    EXPECT_EQ(ops.calls(Call::CreateSymlink)[0].path, u"target");
    EXPECT_EQ(ops.calls(Call::CreateSymlink)[0].second, u"/d/link");
    ops.clearCalls();
    EXPECT_TRUE(ops.calls().empty());
}

TEST_F(FaultInjectingFileSystemOpsTest, AFaultNeedsARealErrorCode) {
    EXPECT_THROW(ops.failNth(Call::Exists, 1, error_code(0, boost::system::system_category())), std::invalid_argument);
    EXPECT_THROW(ops.failAll(Call::Exists, error_code()), std::invalid_argument);
}

TEST_F(FaultInjectingFileSystemOpsTest, OutputStreamsBreakAfterTheirBudget) {
    ops.breakOutputStreamsAfter(5);
    error_code ec;
    // "abc" leaves 2 of the 5 bytes, so just "de" of "defg" gets through and the short write sets
    // badbit. The second file must take 5 bytes again.
    for (const std::u16string path : {u"/a", u"/b"}) {
        const auto out = ops.createOutputStream(path, outMode, ec);
        ASSERT_TRUE(out);
        out->write("abc", 3);
        EXPECT_TRUE(out->good());
        out->write("defg", 4);
        EXPECT_TRUE(out->bad());
        EXPECT_EQ(disk.fileContent(path), "abcde") << "each stream has its own budget";
    }
}

TEST_F(FaultInjectingFileSystemOpsTest, InputStreamsBreakAfterTheirBudgetUnlessTheDataEndsFirst) {
    disk.addFile(u"/long", "0123456789");
    disk.addFile(u"/short", "012");
    // With 4 bytes allowed, the 10 byte file has more to give and must fail, while the 3 byte file
    // ends inside the budget.
    ops.breakInputStreamsAfter(4);
    error_code ec;

    const auto in = ops.createInputStream(u"/long", inMode, ec);
    ASSERT_TRUE(in);
    opc::StdIStreamAdaptor adaptor(*in);
    std::uint8_t buffer[16];
    EXPECT_THROW_MESSAGE(adaptor.read(buffer, sizeof buffer), opc::Exception, "Could not read from input stream");
    // Seeking still works; the budget counts every byte delivered.
    in->clear();
    in->seekg(8);
    EXPECT_TRUE(in->good());
    // The seek does not restore the spent budget, and byte 8 is there to be read, so reading fails
    // again.
    EXPECT_THROW_MESSAGE(adaptor.read(buffer, sizeof buffer), opc::Exception, "Could not read from input stream");

    const auto fits = ops.createInputStream(u"/short", inMode, ec);
    ASSERT_TRUE(fits);
    // These iterators read the stream buffer directly, so an injected failure would leave here as
    // an exception instead of setting badbit.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*fits), std::istreambuf_iterator<char>()), "012");
    EXPECT_FALSE(fits->bad());
}

TEST_F(FaultInjectingFileSystemOpsTest, InputStreamsWithinBudgetSeekAndReadNormally) {
    disk.addFile(u"/f", "0123456789");
    ops.breakInputStreamsAfter(100);
    error_code ec;
    const auto in = ops.createInputStream(u"/f", inMode, ec);
    ASSERT_TRUE(in);
    opc::StdIStreamAdaptor adaptor(*in);
    std::uint8_t buffer[4];
    // The first refill asks for 100 bytes and gets 10, which leaves failbit set on the wrapped
    // stream. Going back to the start works because the buffer's seek clears that state; the
    // second pass charges another 10 bytes, still far below 100.
    ASSERT_EQ(adaptor.read(buffer, 4), 4u);
    adaptor.reset();
    std::uint8_t all[16];
    EXPECT_EQ(adaptor.read(all, sizeof all), 10u);
    EXPECT_EQ(std::string(all, all + 10), "0123456789");
    EXPECT_TRUE(adaptor.eof());
}

TEST(MemoryFileSystemOpsTest, StreamsOutliveTheFileSystem) {
    boost::shared_ptr<std::istream> in;
    boost::shared_ptr<std::ostream> out;
    {
        qxtest::MemoryFileSystemOps disk;
        disk.addFile(u"/a/b.txt", "content");
        EXPECT_EQ(disk.fileContent(u"/a/b.txt"), "content");
        EXPECT_TRUE(disk.isFolder(u"/a"));
        error_code ec;
        in = disk.createInputStream(u"/a/b.txt", inMode, ec);
        out = disk.createOutputStream(u"/a/c.txt", outMode, ec);
        ASSERT_TRUE(in && out);
    }
    *out << "still writable";
    // The output stream shares ownership of the file's bytes and the input stream has its own
    // copy, so neither needs disk any more.
    EXPECT_TRUE(out->good());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()), "content");
}

TEST(MemoryFileSystemOpsTest, LinksResolveLikeTheKernel) {
    qxtest::MemoryFileSystemOps disk;
    disk.addFile(u"/data/real/file", "x");
    error_code ec;
    disk.createSymlink(u"real", u"/data/rel", ec);     // relative to the link's folder
    disk.createSymlink(u"/data", u"/abs", ec);          // absolute
    disk.createSymlink(u"loop", u"/loop", ec);          // points at itself
    ASSERT_FALSE(ec);
    EXPECT_TRUE(disk.createInputStream(u"/data/rel/file", inMode, ec));
    // Here abs leads to /data and rel to /data/real; ".." then goes up from the resolved folder,
    // back to /data.
    EXPECT_TRUE(disk.createInputStream(u"/abs/rel/../real/file", inMode, ec));
    EXPECT_FALSE(ec) << ec.message();
    // The link leads back to itself until the limit of 40 followed links is passed.
    EXPECT_FALSE(disk.createInputStream(u"/loop", inMode, ec));
    EXPECT_EQ(ec.value(), ELOOP);
    EXPECT_TRUE(disk.isLink(u"/data/rel"));
    EXPECT_EQ(disk.linkTarget(u"/abs"), u"/data");
}

}  // namespace
