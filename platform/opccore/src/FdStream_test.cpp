#include "FdStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <opc/ErrorReportingStreamBuf.h>
#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>
#include <qxtest/TempDir.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace {

using opc::detail::FileDescriptor;

boost::system::error_code errorOf(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

// /dev/full takes no byte: every write fails with ENOSPC, as on a full disk.
TEST(FdStreamTest, AFailedWriteKeepsTheSystemsError) {
    FileDescriptor fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) GTEST_SKIP() << "no /dev/full";
    opc::detail::FdOStream out(std::move(fd));
    EXPECT_EQ(opc::ErrorReportingStreamBuf::errorOf(out), errorOf(0));

    const opc::ByteArray bytes(100000, 'x');
    opc::ByteArrayInAdaptor in(bytes);
    try {
        opc::StreamHelper::copyStreamToStream(in, out);
        ADD_FAILURE() << "nothing thrown";
    } catch (const opc::Exception& error) {
        EXPECT_EQ(std::string(error.what()), "Could not write to output stream");
        EXPECT_EQ(error.getErrorCode(), errorOf(ENOSPC));
    }
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(opc::ErrorReportingStreamBuf::errorOf(out), errorOf(ENOSPC));
}

TEST(FdStreamTest, AFailedReadKeepsTheSystemsError) {
    qxtest::TempDir dir;
    // A folder opens for reading, and then every read fails with EISDIR.
    opc::detail::FdIStream in(FileDescriptor(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
    char byte;
    in.read(&byte, 1);
    EXPECT_TRUE(in.bad());
    EXPECT_EQ(opc::ErrorReportingStreamBuf::errorOf(in), errorOf(EISDIR));
}

TEST(FdStreamTest, OtherStreamsReportNoError) {
    std::ostringstream out;
    out.setstate(std::ios_base::badbit);
    EXPECT_EQ(opc::ErrorReportingStreamBuf::errorOf(out), errorOf(0));
    const opc::ByteArray bytes(10, 'x');
    opc::ByteArrayInAdaptor in(bytes);
    try {
        opc::StreamHelper::copyStreamToStream(in, out);
        ADD_FAILURE() << "nothing thrown";
    } catch (const opc::Exception& error) {
        EXPECT_EQ(error.getErrorCode(), errorOf(0));
    }
}

}  // namespace
