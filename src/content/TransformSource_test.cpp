/*
 * Tests how TransformSource drives its hooks and streams under both strategies. ScriptedTransform
 * lets a test replace the hooks and records what they were given; Scripted sets one up over
 * content in memory. With the whole-stream strategy, getInputStream does the transforming and
 * later calls return the same stream; with the single-buffer strategy, the reads do it, one chunk
 * at a time. Further tests record the requests that reach the wrapped stream and check that
 * library transforms call the transformData of a derived class.
 */
#include "content/ContentTestSupport.h"

#include <opc/qxservices/AESDecryptionTransform.h>
#include <opc/qxservices/AESEncryptionTransform.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/TransformSource.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include <gtest/gtest.h>
#include <qxtest/ScopedDefaultEncoding.h>

#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

using opc::ByteArray;
using opc::model::ContentType;
using opc::qxservices::CouldNotTransformContentData;
using opc::qxservices::CouldNotTransformContentType;
using qxcontent_test::bytes;
using qxcontent_test::MemorySource;
using qxcontent_test::memorySource;
using qxcontent_test::readAll;
using qxcontent_test::text;

namespace {

/// A transform whose hooks the test scripts, counting their calls.
class ScriptedTransform : public opc::qxservices::TransformSource {
public:
    ScriptedTransform(std::unique_ptr<MemorySource> source, bool entireStream)
        : TransformSource(std::move(source)), entireStream(entireStream) {}

    std::function<bool(const ContentType&, ContentType&)> onContentType = [](const ContentType&, ContentType& out) {
        out.addParameter(u"scripted", u"yes");
        return true;
    };
    // Copies its input, so a test that leaves this hook alone sees the content unchanged.
    std::function<bool(const ByteArray&, ByteArray&)> onData = [](const ByteArray& in, ByteArray& out) {
        out = in;
        return true;
    };

    bool entireStream;
    // Stays at 1 however often the stream is asked for, since the strategy is kept once it has
    // been made.
    int entireStreamQuestions = 0;
    int contentTypeCalls = 0;
    // One entry per transformData call: the size gives the number of calls, the entries how the
    // wrapped stream was cut into chunks.
    std::vector<ByteArray> dataInputs;

protected:
    bool mustTransformEntireStream() override {
        ++entireStreamQuestions;
        return entireStream;
    }
    bool transformContentType(const ContentType& in, ContentType& out) override {
        ++contentTypeCalls;
        EXPECT_EQ(in, out) << "out arrives as a copy of in";
        return onContentType(in, out);
    }
    bool transformData(const ByteArray& in, ByteArray& out) override {
        // Recorded before the hook runs, so that a chunk it refuses or throws on is counted as
        // well.
        dataInputs.push_back(in);
        EXPECT_TRUE(out.empty()) << "out arrives empty";
        return onData(in, out);
    }
};

struct Scripted {
    explicit Scripted(const std::string& content, bool entireStream, const std::u16string& type = u"text/plain") {
        auto owned = memorySource(bytes(content), type);
        // Taken before ownership moves into the transform. The move leaves the object where it is,
        // so the pointer is good for as long as transform lives.
        source = owned.get();
        transform = std::make_unique<ScriptedTransform>(std::move(owned), entireStream);
    }
    MemorySource* source;
    std::unique_ptr<ScriptedTransform> transform;
};

// Every byte b becomes b % 3 copies of itself: chunks grow, shrink or vanish.
bool repeatByRemainder(const ByteArray& in, ByteArray& out) {
    for (std::uint8_t b : in) {
        // 5 % 3 = 2 doubles a 5, 4 % 3 = 1 keeps a 4 single, and 3 % 3 = 0 drops a 3.
        out.insert(out.end(), b % 3, b);
    }
    return true;
}

ByteArray countingBytes(std::size_t size) {
    ByteArray content(size);
    // The counter is a single byte that goes from 255 back to 0, so the pattern repeats every 256
    // bytes.
    std::iota(content.begin(), content.end(), std::uint8_t{0});
    return content;
}

TEST(TransformSource, ContentTypeIsComputedAfreshWithoutTheStream) {
    Scripted s("abc", true);
    const ContentType first = s.transform->getContentType();
    const ContentType second = s.transform->getContentType();
    EXPECT_EQ(first, ContentType(u"text/plain;scripted=yes"));
    EXPECT_EQ(first, second);
    // Two calls of the hook for two questions: the type is not cached. The stream stays untouched
    // throughout, which lets a caller ask for the type without starting a transformation.
    EXPECT_EQ(s.transform->contentTypeCalls, 2);
    EXPECT_EQ(s.source->contentTypeCalls, 2);
    EXPECT_EQ(s.source->streamCalls, 0);
    EXPECT_TRUE(s.transform->dataInputs.empty());
}

TEST(TransformSource, RefusedContentTypeThrowsWithTheWrappedTypeAndIsRetried) {
    Scripted s("abc", true, u"text/plain;charset=\"a b\"");
    s.transform->onContentType = [](const ContentType&, ContentType&) { return false; };
    EXPECT_THROW_MESSAGE(s.transform->getContentType(), CouldNotTransformContentType,
                         "Failure when attempting to transform content type:text/plain;charset=\"a b\"");
    try {
        s.transform->getContentType();
        FAIL() << "nothing thrown";
    } catch (const CouldNotTransformContentType& error) {
        // Error code 0: the refusal carries no error of the operating system.
        EXPECT_EQ(error.getErrorCode(), boost::system::error_code(0, boost::system::system_category()));
    }
    // A refusal is not remembered, unlike a failed transformation of the data. This hook adds
    // nothing, so the wrapped type comes back as it was.
    s.transform->onContentType = [](const ContentType&, ContentType&) { return true; };
    EXPECT_EQ(s.transform->getContentType(), ContentType(u"text/plain;charset=\"a b\""));
}

TEST(TransformSource, WholeStreamTransformsOnceAndReturnsTheSameStream) {
    Scripted s("0123456789", true);
    s.transform->onData = [](const ByteArray& in, ByteArray& out) {
        out.assign(in.rbegin(), in.rend());
        return true;
    };
    // The transformation takes the wrapped stream from where it stands.
    std::uint8_t skipped[3];
    // Skips 012, so the hook gets 3456789 and turns it into 9876543. head then takes 98, which
    // leaves 76543 for the second reference.
    ASSERT_EQ(s.source->getInputStream().read(skipped, 3), 3u);

    opc::InputStream& first = s.transform->getInputStream();
    // Already transformed, although nothing has been read from the result yet.
    ASSERT_EQ(s.transform->dataInputs.size(), 1u);
    EXPECT_EQ(text(s.transform->dataInputs[0]), "3456789");
    std::uint8_t head[2];
    ASSERT_EQ(first.read(head, 2), 2u);

    opc::InputStream& second = s.transform->getInputStream();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(text(readAll(second)), "76543") << "the second reference continues where the first stopped";
    EXPECT_EQ(s.transform->dataInputs.size(), 1u);
    EXPECT_EQ(s.transform->entireStreamQuestions, 1);
}

TEST(TransformSource, WholeStreamOfAnEmptySourceTransformsOnce) {
    Scripted s("", true);
    // Called even though there is no input, so a transform can make content out of nothing. The
    // chunk strategy differs: its read returns 0 at the end of the wrapped stream without calling
    // the hook.
    s.transform->onData = [](const ByteArray& in, ByteArray& out) {
        EXPECT_TRUE(in.empty());
        out = bytes("made");
        return true;
    };
    EXPECT_EQ(text(readAll(s.transform->getInputStream())), "made");
    EXPECT_EQ(s.transform->dataInputs.size(), 1u);
}

TEST(TransformSource, FailedWholeStreamTransformKeepsFailing) {
    Scripted s("secret", true, u"application/octet-stream;x=1");
    s.transform->onData = [](const ByteArray&, ByteArray&) { return false; };
    const char* const message = "Failure when attempting to transform data for content type:application/octet-stream;x=1";
    EXPECT_THROW_MESSAGE(s.transform->getInputStream(), CouldNotTransformContentData, message);
    // The failed attempt read the wrapped stream to its end; a second one would transform the
    // nothing that is left and pass it off as the content.
    s.transform->onData = [](const ByteArray& in, ByteArray& out) {
        out = in;
        return true;
    };
    EXPECT_THROW_MESSAGE(s.transform->getInputStream(), CouldNotTransformContentData, message);
    // Still the one input of the first attempt: the second call threw before it reached the hook.
    EXPECT_EQ(s.transform->dataInputs.size(), 1u);
}

TEST(TransformSource, ExceptionOfTheDataHookPassesUnchanged) {
    Scripted s("abc", true);
    // The return type must be written out: a body that only throws would be deduced as void, which
    // does not fit a function returning bool. An exception passes as it is; only a false return is
    // turned into CouldNotTransformContentData.
    s.transform->onData = [](const ByteArray&, ByteArray&) -> bool { throw std::runtime_error("hook failed"); };
    EXPECT_THROW_MESSAGE(s.transform->getInputStream(), std::runtime_error, "hook failed");
}

/// Content in memory whose stream records the size of every request.
class RecordingSource : public opc::qxservices::IContentSource {
public:
    explicit RecordingSource(const ByteArray& content, std::vector<std::size_t>& requests)
        : content_(content), stream_(content_, requests) {}
    ContentType getContentType() override { return ContentType(u"text/plain"); }
    opc::InputStream& getInputStream() override { return stream_; }

private:
    class Stream : public opc::ByteArrayInAdaptor {
    public:
        Stream(const ByteArray& bytes, std::vector<std::size_t>& requests) : ByteArrayInAdaptor(bytes), requests_(requests) {}
        std::size_t read(std::uint8_t* buffer, std::size_t count) override {
            // Notes the size asked for, which near the end of the content exceeds the size
            // delivered.
            requests_.push_back(count);
            return ByteArrayInAdaptor::read(buffer, count);
        }

    private:
        std::vector<std::size_t>& requests_;
    };

    // Must stay ahead of stream_, which is built over it: members are initialised in the order of
    // their declaration and destroyed in reverse.
    ByteArray content_;
    Stream stream_;
};

// A wrapped transform that works chunk by chunk sees the consumer's requests as its chunks, so
// the whole-stream step of every transform asks in the same requests.
TEST(TransformSource, WholeStreamReadsTheWrappedStreamInRequestsOf64KiB) {
    const ByteArray content = countingBytes(200000);
    // 200000 bytes are three full requests, 196608 bytes, and a fourth that asks for 65536 and
    // gets the remaining 3392. The stream is then at its end, and no fifth request may follow.
    const std::vector<std::size_t> expected(4, 65536);
    // Declared ahead of the transforms, whose sources write to it through a reference, so it is
    // destroyed after them.
    std::vector<std::size_t> requests;
    auto check = [&](opc::qxservices::TransformSource& transform, const char* name) {
        SCOPED_TRACE(name);
        readAll(transform.getInputStream());
        EXPECT_EQ(requests, expected);
        // The next transform records into the same vector and has to find it empty.
        requests.clear();
    };
    opc::qxservices::UDEToUTF8Transform reencoding(std::make_unique<RecordingSource>(content, requests));
    check(reencoding, "re-encoding");
    opc::qxservices::AESEncryptionTransform aes(std::make_unique<RecordingSource>(content, requests), ByteArray(32, 1),
                                                ByteArray(16, 2));
    check(aes, "AES");
}

/// A library transform with a transformData of its own, which counts its calls and marks what
/// it passes on.
template <class Base>
class MarkingTransform : public Base {
public:
    template <class... Args>
    explicit MarkingTransform(Args&&... args) : Base(std::forward<Args>(args)...) {}

    int calls = 0;

protected:
    bool transformData(const ByteArray& in, ByteArray& out) override {
        ++calls;
        // Qualified with Base, because the plain name would call this override again without end.
        if (!Base::transformData(in, out)) return false;
        // One mark per call, so the output also shows whether the content went through in a single
        // piece.
        out.push_back('!');
        return true;
    }
};

template <class Transform, class... Args>
void expectDerivedTransformDataServed(const char* name, const std::u16string& type, const Args&... args) {
    SCOPED_TRACE(name);
    const ByteArray content = bytes("caf\xC3\xA9 au lait");
    Transform plain(memorySource(content, type), args...);
    ByteArray expected = readAll(plain.getInputStream());
    expected.push_back('!');
    // Both transforms need the same key and iv, so args are passed on as constant references and
    // never moved from.
    MarkingTransform<Transform> derived(memorySource(content, type), args...);
    EXPECT_EQ(readAll(derived.getInputStream()), expected);
    EXPECT_EQ(derived.calls, 1);
}

// The library's transforms take a step of their own over the whole content, which must not
// pass over the transformData of a class derived from any of them.
TEST(TransformSource, WholeStreamOfADerivedLibraryTransformCallsItsTransformData) {
    qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    const ByteArray key(32, 1);
    const ByteArray iv(16, 2);
    expectDerivedTransformDataServed<opc::qxservices::AESEncryptionTransform>("AES encryption", u"text/plain", key,
                                                                              iv);
    // The input is not ciphertext. That does no harm here, since the derived transform is only
    // compared with the plain one over the same bytes.
    expectDerivedTransformDataServed<opc::qxservices::AESDecryptionTransform>("AES decryption", u"text/plain", key,
                                                                              iv);
    expectDerivedTransformDataServed<opc::qxservices::UDEToUTF8Transform>("to UTF-8", u"text/plain");
    expectDerivedTransformDataServed<opc::qxservices::UTF8ToUDETransform>("from UTF-8", u"text/plain;charset=utf-8");
}

TEST(SingleBufferTransformer, ChunksLongerAndShorterThanTheirInputArriveWhole) {
    const ByteArray content = countingBytes(100000);
    ByteArray expected;
    // Computed over the whole content in one go. That is a fair reference because the hook treats
    // each byte by itself, so the place where a chunk ends makes no difference.
    repeatByRemainder(content, expected);
    for (unsigned seed : {1u, 2u, 3u}) {
        Scripted s(text(content), false);
        s.transform->onData = repeatByRemainder;
        std::mt19937 random = qxcontent_test::seededRandom(seed);
        EXPECT_EQ(qxcontent_test::readRandomly(s.transform->getInputStream(), random), expected);
        EXPECT_EQ(s.transform->entireStreamQuestions, 1);
        std::size_t consumed = 0;
        for (const ByteArray& chunk : s.transform->dataInputs) {
            consumed += chunk.size();
        }
        // The chunks add up to the content, so no input byte was skipped or transformed twice on
        // the way.
        EXPECT_EQ(consumed, content.size());
    }
}

TEST(SingleBufferTransformer, RefillsOnlyWhenNothingIsPending) {
    Scripted s("\x02\x05\x08\x03", false);  // 2, 5 and 8 double, 3 vanishes
    s.transform->onData = repeatByRemainder;
    opc::InputStream& stream = s.transform->getInputStream();
    // The stream is the transformer itself, so asking again neither starts over nor loses pending
    // bytes.
    EXPECT_EQ(&stream, &s.transform->getInputStream());

    std::uint8_t out[16] = {};
    ASSERT_EQ(stream.read(out, 2), 2u);  // reads 2 input bytes, 4 transformed, 2 delivered
    ASSERT_EQ(s.transform->dataInputs.size(), 1u);
    EXPECT_EQ(s.transform->dataInputs[0], bytes("\x02\x05"));
    // Asks for 16 and gets the two left over from the first chunk: a read does not top up pending
    // bytes with a new one.
    EXPECT_EQ(stream.read(out, 16), 2u) << "pending bytes are returned alone";
    EXPECT_EQ(ByteArray(out, out + 2), bytes("\x05\x05"));
    EXPECT_EQ(s.transform->dataInputs.size(), 1u);

    EXPECT_EQ(stream.read(out, 0), 0u);
    EXPECT_EQ(s.transform->dataInputs.size(), 1u) << "a read of 0 bytes transforms nothing";

    // The wrapped stream has two bytes left for a request of 16. 08 is doubled and 03 vanishes,
    // which makes two bytes again.
    ASSERT_EQ(stream.read(out, 16), 2u);  // the last two input bytes
    EXPECT_EQ(s.transform->dataInputs.back(), bytes("\x08\x03"));
    EXPECT_EQ(ByteArray(out, out + 2), bytes("\x08\x08"));
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(stream.read(out, 16), 0u);
    EXPECT_EQ(s.transform->dataInputs.size(), 2u) << "no transformation once the wrapped stream has ended";

    // reset and clear reach the wrapped stream.
    stream.clear();
    stream.reset();
    // Nothing was pending at the reset, so eof() depends on the wrapped stream alone, and the
    // reads that follow transform the content again from its first byte.
    EXPECT_FALSE(stream.eof());
    EXPECT_EQ(text(readAll(stream)), "\x02\x02\x05\x05\x08\x08");
}

TEST(SingleBufferTransformer, RefusedChunkThrowsFromRead) {
    Scripted s("abc", false, u"text/plain");
    s.transform->onData = [](const ByteArray&, ByteArray&) { return false; };
    // Succeeds although the hook refuses everything: making this strategy touches no data, so the
    // failure waits for the first read, where the whole-stream strategy would already have thrown.
    opc::InputStream& stream = s.transform->getInputStream();
    EXPECT_TRUE(s.transform->dataInputs.empty()) << "nothing is transformed before the first read";
    std::uint8_t out[4];
    EXPECT_THROW_MESSAGE(stream.read(out, 4), CouldNotTransformContentData,
                         "Failure when attempting to transform data for content type:text/plain");
}

}  // namespace
