/*
 * Exercises the adaptors over byte arrays and standard streams, then the copy between streams that
 * is built on top of them. The adaptor tests pin down when the end mark appears, what clearing and
 * resetting each undo, and that a failing stream raises an exception. The copy tests feed in
 * sources that are large, slow, empty or broken, and look at the bytes, the returned total and the
 * size of the writes. Small stream buffers and stream classes defined here produce the failures
 * and short reads that ordinary in-memory streams do not.
 */
#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>

#include <qxtest/Expect.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

opc::ByteArray bytesOf(const std::string& text) { return opc::ByteArray(text.begin(), text.end()); }

std::string textOf(const opc::ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bytes that differ from position to position, so a dropped or repeated chunk shows.
opc::ByteArray pattern(std::size_t size) {
    opc::ByteArray bytes(size);
    // i * 7 alone repeats every 256 bytes, so equal-sized chunks of 64 KiB would look alike.
    // Adding i / 251 shifts the sequence: byte 0 is 0, while byte 256 is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Takes a short read as the end, so it suits only streams that fill the buffer while data is left.
// The chunk must be above zero, or the loop never returns. Seven bytes in chunks of 3 arrive as 3,
// 3 and 1.
std::string readAll(opc::InputStream& in, std::size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
        const std::size_t n = in.read(reinterpret_cast<std::uint8_t*>(buffer.data()), chunk);
        out.append(buffer, 0, n);
        if (n < chunk) return out;
    }
}

TEST(ByteArrayAdaptorTest, ReadsFromTheFirstByteAndMarksTheEnd) {
    const opc::ByteArray bytes = bytesOf("abcdefg");
    opc::ByteArrayInAdaptor in(bytes);
    std::uint8_t buffer[4];
    EXPECT_EQ(in.read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
    EXPECT_FALSE(in.eof());
    // Only 3 of the 7 bytes are left for a request of 4, and that shortfall is what sets the end
    // mark.
    EXPECT_EQ(in.read(buffer, 4), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "efg");
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.read(buffer, 4), 0u);

    in.clear();
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.read(buffer, 4), 0u) << "clear keeps the position";

    in.reset();
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(readAll(in, 3), "abcdefg");
}

// The end mark comes from a read that got less than it asked for, not from the position. Four
// bytes read as four leave it unset, and the next read, which gets nothing, sets it.
TEST(ByteArrayAdaptorTest, ExactReadToTheEndIsNotYetTheEnd) {
    const opc::ByteArray bytes = bytesOf("abcd");
    opc::ByteArrayInAdaptor in(bytes);
    std::uint8_t buffer[4];
    EXPECT_EQ(in.read(buffer, 4), 4u);
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.read(buffer, 4), 0u);
    EXPECT_TRUE(in.eof());
}

TEST(ByteArrayAdaptorTest, OutputAppendsToWhatIsThere) {
    opc::ByteArray bytes = bytesOf("head:");
    opc::ByteArrayOutAdaptor out(bytes);
    out.write(reinterpret_cast<const std::uint8_t*>("one"), 3);
    // A null pointer is accepted with a count of zero, and the array stays as it was.
    out.write(nullptr, 0);
    out.write(reinterpret_cast<const std::uint8_t*>("two"), 3);
    out.flush();
    EXPECT_EQ(textOf(bytes), "head:onetwo");
}

TEST(StdIStreamAdaptorTest, ReadsResetsAndClears) {
    std::istringstream source("0123456789");
    opc::StdIStreamAdaptor in(source);
    std::uint8_t buffer[6];
    EXPECT_EQ(in.read(buffer, 6), 6u);
    EXPECT_FALSE(in.eof());
    // The short read leaves both the end and the fail bit set on the standard stream, so it would
    // refuse further reads until they are cleared.
    EXPECT_EQ(in.read(buffer, 6), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
    EXPECT_TRUE(in.eof());

    in.clear();
    EXPECT_FALSE(in.eof());
    in.reset();
    EXPECT_EQ(readAll(in, 4), "0123456789");
}

// A stream buffer whose reads fail after some bytes, as a disk error would.
class FailingReadBuf : public std::streambuf {
public:
    // The read area points into the member string, so that string must not change or move
    // afterwards.
    explicit FailingReadBuf(std::string head) : head_(std::move(head)) {
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }

protected:
    // Reached once the head is used up. std::istream::read catches the exception and sets the bad
    // bit, which the adaptor then turns into its own exception.
    int_type underflow() override { throw std::runtime_error("disk error"); }

private:
    std::string head_;
};

TEST(StdIStreamAdaptorTest, AReadErrorIsNeverTakenForTheEnd) {
    FailingReadBuf buf("abc");
    std::istream source(&buf);
    opc::StdIStreamAdaptor in(source);
    std::uint8_t buffer[8];
    // Asking for 8 bytes with 3 at hand forces the read past the head and into the failure.
    EXPECT_THROW_MESSAGE(in.read(buffer, sizeof buffer), opc::Exception, "Could not read from input stream");
}

TEST(StdIStreamAdaptorTest, AStreamThatCannotSeekCannotBeReset) {
    FailingReadBuf buf("abc");  // std::streambuf does not seek
    std::istream source(&buf);
    opc::StdIStreamAdaptor in(source);
    // The base class answers a seek with -1, which makes seekg set the fail bit that the adaptor
    // checks.
    EXPECT_THROW_MESSAGE(in.reset(), opc::Exception, "Could not reset input stream");
}

// An output buffer that takes a few bytes and then refuses.
class FullWriteBuf : public std::streambuf {
public:
    explicit FullWriteBuf(std::size_t room) : room_(room) {}
    std::string written;

protected:
    // No write area is ever set, so each character arrives here. Returning eof reports a refusal,
    // and the stream then sets its bad bit.
    int_type overflow(int_type c) override {
        // An eof argument carries no character to store, so success is reported without using up
        // room.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (written.size() >= room_) return traits_type::eof();
        written.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t room_;
};

TEST(StdOStreamAdaptorTest, WritesAndReportsAFullStream) {
    std::ostringstream sink;
    opc::StdOStreamAdaptor out(sink);
    out.write(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    out.flush();
    EXPECT_EQ(sink.str(), "abc");

    FullWriteBuf buf(2);
    std::ostream full(&buf);
    opc::StdOStreamAdaptor refusing(full);
    // With room for 2, "a" and "b" are stored and "c" is refused.
    EXPECT_THROW_MESSAGE(refusing.write(reinterpret_cast<const std::uint8_t*>("abc"), 3), opc::Exception,
                         "Could not write to output stream");
}

// Records the size of every write, so a test can see the copy went in chunks.
class RecordingOutputStream : public opc::OutputStream {
public:
    void write(const std::uint8_t* data, std::size_t count) override {
        bytes.insert(bytes.end(), data, data + count);
        largestWrite = std::max(largestWrite, count);
        ++writes;
    }
    void flush() override { ++flushes; }

    opc::ByteArray bytes;
    std::size_t largestWrite = 0;
    int writes = 0;
    int flushes = 0;
};

// Hands out at most `step` bytes per read and never says it has ended until a read comes
// back empty, like a decoder that delivers what it has.
class DrippingInputStream : public opc::InputStream {
public:
    // The bytes are borrowed and must outlive the stream.
    DrippingInputStream(const opc::ByteArray& bytes, std::size_t step) : bytes_(bytes), step_(step) {}
    void reset() override { position_ = 0; }
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        // At the end the third term is 0, and that empty read is the only sign of the end a caller
        // gets.
        const std::size_t n = std::min({count, step_, bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer);
        position_ += n;
        return n;
    }
    bool eof() override { return false; }
    void clear() override {}

private:
    const opc::ByteArray& bytes_;
    std::size_t step_;
    std::size_t position_ = 0;
};

class ThrowingInputStream : public opc::InputStream {
public:
    void reset() override {}
    std::size_t read(std::uint8_t*, std::size_t) override { throw opc::Exception("source broke"); }
    bool eof() override { return false; }
    void clear() override {}
};

// The extra 17 bytes leave a partly filled last chunk: with 64 KiB chunks, 80 full ones and one of
// 17.
constexpr std::size_t largeSize = 5 * 1024 * 1024 + 17;  // larger than any internal buffer

TEST(StreamHelperTest, CopiesMoreThanAnyBufferInChunks) {
    const opc::ByteArray bytes = pattern(largeSize);
    opc::ByteArrayInAdaptor in(bytes);
    RecordingOutputStream out;
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(in, out), largeSize);
    EXPECT_TRUE(out.bytes == bytes);
    EXPECT_GT(out.writes, 1);
    EXPECT_LT(out.largestWrite, largeSize);
}

TEST(StreamHelperTest, CopiesIntoAStandardStream) {
    const opc::ByteArray bytes = pattern(largeSize);
    opc::ByteArrayInAdaptor in(bytes);
    std::ostringstream out;
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(in, out), largeSize);
    EXPECT_TRUE(bytesOf(out.str()) == bytes);
}

TEST(StreamHelperTest, CopiesFromTheCurrentPosition) {
    const opc::ByteArray bytes = bytesOf("skip:rest of it");
    opc::ByteArrayInAdaptor in(bytes);
    std::uint8_t head[5];
    ASSERT_EQ(in.read(head, 5), 5u);
    RecordingOutputStream out;
    // The copy does not reset its source, so 10 of the 15 bytes remain after the first 5 were
    // read.
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(in, out), 10u);
    EXPECT_EQ(textOf(out.bytes), "rest of it");
}

TEST(StreamHelperTest, ShortReadsDoNotEndTheCopy) {
    const opc::ByteArray bytes = pattern(200000);
    // Each read gives 1000 bytes, far below the copy's buffer size. All 200 must be passed on
    // before an empty one stops the loop.
    DrippingInputStream in(bytes, 1000);
    RecordingOutputStream out;
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(in, out), bytes.size());
    EXPECT_TRUE(out.bytes == bytes);
}

TEST(StreamHelperTest, EmptyInputCopiesNothing) {
    const opc::ByteArray none;
    opc::ByteArrayInAdaptor in(none);
    std::ostringstream out;
    EXPECT_EQ(opc::StreamHelper::copyStreamToStream(in, out), 0u);
    EXPECT_EQ(out.str(), "");
}

TEST(StreamHelperTest, FailuresOfEitherStreamReachTheCaller) {
    const opc::ByteArray bytes = pattern(1000);
    opc::ByteArrayInAdaptor in(bytes);
    // The 1000 bytes fit in one chunk, so the failure at byte 101 shows up in the check after that
    // write.
    FullWriteBuf buf(100);
    std::ostream full(&buf);
    EXPECT_THROW_MESSAGE(opc::StreamHelper::copyStreamToStream(in, full), opc::Exception,
                         "Could not write to output stream");

    // The copy does not catch or reword an exception from the source, so its own message arrives.
    ThrowingInputStream broken;
    RecordingOutputStream out;
    EXPECT_THROW_MESSAGE(opc::StreamHelper::copyStreamToStream(broken, out), opc::Exception, "source broke");
}

}  // namespace
