#include "FdStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <opc/ErrorReportingStreamBuf.h>
#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>
#include <qxtest/TempDir.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Small reads come out of the buffer and reads of a buffer's size or more go straight to the
// file; mixed in any order they must give the file's bytes in order, keep the position that
// tellg reports, and stop at the end alike, whether the stream knows the file's size or
// must read until a read finds nothing.
TEST(FdStreamTest, ReadsOfAnySizeGiveTheFileInOrder) {
    qxtest::TempDir dir;
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
    qxtest::writeFile(dir.file("f"), content);
    const std::size_t kBuffer = 64 * 1024;
    struct Case {
        const char* label;
        std::vector<std::size_t> reads;  // the last one runs past the end
    };
    const Case cases[] = {
        {"whole file in one read", {400000}},
        {"buffer-sized reads", {kBuffer, kBuffer, kBuffer, kBuffer, kBuffer}},
        {"a small read, then large ones from inside the buffer", {1, kBuffer, kBuffer * 2, 200000}},
        {"one byte short of the buffer, then one past", {kBuffer - 1, kBuffer + 1, kBuffer - 1, 300000}},
        {"small after large", {kBuffer * 3, 5, 7, kBuffer, 300000}},
        {"empty reads between", {0, kBuffer, 0, 3, 0, 300000}},
    };
    for (const Case& c : cases) {
        for (const off_t knownSize : {off_t(-1), static_cast<off_t>(content.size())}) {
            SCOPED_TRACE(std::string(c.label) + (knownSize < 0 ? "" : ", size known"));
            opc::detail::FdIStream in(FileDescriptor(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC)), knownSize);
            std::string got;
            for (const std::size_t count : c.reads) {
                std::string chunk(count, '\0');
                in.read(&chunk[0], static_cast<std::streamsize>(count));
                const auto n = static_cast<std::size_t>(in.gcount());
                got.append(chunk, 0, n);
                ASSERT_EQ(n, std::min(count, content.size() - (got.size() - n)));
                if (got.size() < content.size()) {
                    ASSERT_EQ(static_cast<std::size_t>(in.tellg()), got.size());
                }
            }
            EXPECT_TRUE(in.eof());
            EXPECT_FALSE(in.bad());
            EXPECT_TRUE(got == content);
            // Seeking back after reads of either kind starts over at the first byte.
            in.clear();
            in.seekg(0);
            std::string again(content.size(), '\0');
            in.read(&again[0], 10);
            in.read(&again[10], static_cast<std::streamsize>(content.size() - 10));
            EXPECT_TRUE(again == content);
        }
    }
}

// A read that comes back short at the size the file had when it was opened is the end: the
// stream makes no read that would find nothing. Bytes that are there at a read are read
// whatever the size given, and a seek starts reading afresh.
TEST(FdStreamTest, AShortReadAtTheSizeAtOpeningIsTheEnd) {
    qxtest::TempDir dir;
    const std::size_t kBuffer = 64 * 1024;
    struct Case {
        const char* label;
        std::string atOpening;
        std::string atFirstRead;
        off_t knownSize;
        std::size_t readSize;
        std::string afterAppending;  // what a read gives once "+more" is appended
    };
    const Case cases[] = {
        {"large read, size known", "text", "text", 4, kBuffer, ""},
        {"small reads, size known", "text", "text", 4, 3, ""},
        {"large read, size unknown", "text", "text", -1, kBuffer, "+more"},
        {"small reads, size unknown", "text", "text", -1, 3, "+more"},
        {"grown before the first read", "text", "text and more", 4, kBuffer, "+more"},
        {"shrunk before the first read", "text", "te", 4, kBuffer, "+more"},
        {"shrunk, small reads", "text", "te", 4, 3, "+more"},
        {"empty", "", "", 0, kBuffer, "+more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qxtest::writeFile(dir.file("f"), c.atOpening);
        opc::detail::FdIStream in(FileDescriptor(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC)), c.knownSize);
        if (c.atFirstRead.size() < c.atOpening.size()) {
            ASSERT_EQ(::truncate(dir.file("f").c_str(), static_cast<off_t>(c.atFirstRead.size())), 0);
        } else {
            qxtest::writeFile(dir.file("f"), c.atFirstRead);
        }
        const auto readToTheEnd = [&] {
            std::string got;
            std::string chunk(c.readSize, '\0');
            while (in.read(&chunk[0], static_cast<std::streamsize>(c.readSize)), in.gcount() > 0) {
                got.append(chunk, 0, static_cast<std::size_t>(in.gcount()));
                if (in.eof()) break;
            }
            EXPECT_TRUE(in.eof());
            EXPECT_FALSE(in.bad());
            in.clear();
            return got;
        };
        EXPECT_EQ(readToTheEnd(), c.atFirstRead);
        std::ofstream(dir.file("f"), std::ios::app) << "+more";
        EXPECT_EQ(readToTheEnd(), c.afterAppending);
        in.seekg(0);
        EXPECT_EQ(readToTheEnd(), c.atFirstRead + "+more");
    }
}

// After a large read, as after a small one, the last byte read can be put back and is read
// again, and the position counts it.
TEST(FdStreamTest, TheLastByteOfALargeReadCanBePutBack) {
    qxtest::TempDir dir;
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
    qxtest::writeFile(dir.file("f"), content);
    for (const std::size_t first : {std::size_t(10), std::size_t(100000)}) {
        SCOPED_TRACE(first);
        opc::detail::FdIStream in(FileDescriptor(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC)));
        std::string chunk(first, '\0');
        in.read(&chunk[0], static_cast<std::streamsize>(first));
        ASSERT_TRUE(in.unget());
        EXPECT_EQ(static_cast<std::size_t>(in.tellg()), first - 1);
        EXPECT_EQ(in.get(), static_cast<unsigned char>(content[first - 1]));
        std::string rest(content.size() - first, '\0');
        in.read(&rest[0], static_cast<std::streamsize>(rest.size()));
        EXPECT_TRUE(rest == content.substr(first));
    }
}

// A read error in a large read fails the stream as in a small one: the adaptor must not
// take it for the end of the file.
TEST(FdStreamTest, AFailedLargeReadIsAnError) {
    qxtest::TempDir dir;
    opc::detail::FdIStream in(FileDescriptor(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
    opc::StdIStreamAdaptor adaptor(in);
    std::vector<std::uint8_t> buffer(256 * 1024);
    try {
        adaptor.read(buffer.data(), buffer.size());
        ADD_FAILURE() << "nothing thrown";
    } catch (const opc::Exception& error) {
        EXPECT_EQ(std::string(error.what()), "Could not read from input stream");
    }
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
