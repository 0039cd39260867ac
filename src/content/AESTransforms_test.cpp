/*
 * Tests the two AES transforms from source to output stream, and the shared cipher functions
 * beneath them. Known vectors fix the exact bytes, round trips show that decryption undoes
 * encryption, and a comparison with cipherAESCFB covers large contents read in random steps. Other
 * tests pin down what a caller sees besides the bytes: the iv, the content type, the exception
 * text and what goes to standard output. Contents come from memory and seeded generators, so apart
 * from drawn ivs the inputs repeat from run to run.
 */
#include "content/AESCipher.h"
#include "content/ContentTestSupport.h"

#include <opc/qxservices/AESDecryptionTransform.h>
#include <opc/qxservices/AESEncryptionTransform.h>
#include <opc/qxservices/Exceptions.h>

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>

using opc::ByteArray;
using opc::model::ContentType;
using opc::qxservices::AESDecryptionTransform;
using opc::qxservices::AESEncryptionTransform;
using opc::qxservices::CouldNotTransformContentData;
using qxcontent_test::CoutCapture;
using qxcontent_test::fromHex;
using qxcontent_test::memorySource;
using qxcontent_test::readAll;

namespace {

// NIST SP 800-38A, F.3.17 and F.3.18: CFB128-AES256.
const ByteArray nistKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const ByteArray nistIV = fromHex("000102030405060708090a0b0c0d0e0f");
const ByteArray nistPlain = fromHex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const ByteArray nistCipher = fromHex(
    "dc7e84bfda79164b7ecd8486985d3860"
    "39ffed143b28b1c832113c6331e5407b"
    "df10132415e54b92a13ed0a8267ae2f9"
    "75a385741ab9cef82031623d55b1e471");

// NOLINTNEXTLINE(bugprone-narrowing-conversions): lengths in these tests are small
ByteArray prefix(const ByteArray& bytes, std::size_t length) { return ByteArray(bytes.begin(), bytes.begin() + length); }

// The transform is a local because getInputStream returns a reference into it; readAll must finish
// before it is destroyed.
ByteArray encrypt(const ByteArray& content, const ByteArray& key, const ByteArray& iv) {
    AESEncryptionTransform transform(memorySource(content), key, iv);
    return readAll(transform.getInputStream());
}

ByteArray decrypt(const ByteArray& content, const ByteArray& key, const ByteArray& iv) {
    AESDecryptionTransform transform(memorySource(content), key, iv);
    return readAll(transform.getInputStream());
}

// The same size and seed give the same bytes, so a failure can be repeated. The cast keeps the low
// 8 bits of each draw.
ByteArray randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    ByteArray bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// A stream cipher: every prefix of the plaintext enciphers to the same prefix of the vector,
// partial final blocks included.
TEST(AESTransforms, MatchTheNistVectorsForEveryLength) {
    // The lengths lie on and around block borders: 17 is one full block and one byte, which shows
    // that a partial block is neither padded nor dropped.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 48u, 64u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(encrypt(prefix(nistPlain, length), nistKey, nistIV), prefix(nistCipher, length));
        EXPECT_EQ(decrypt(prefix(nistCipher, length), nistKey, nistIV), prefix(nistPlain, length));
    }
}

TEST(AESTransforms, RoundTripWithADrawnIV) {
    const ByteArray key = randomBytes(32, 7);
    // The last length is 3145733 bytes, which ends 5 bytes into a block.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 3u * 1024 * 1024 + 5}) {
        SCOPED_TRACE(length);
        const ByteArray content = randomBytes(length, static_cast<unsigned>(length));
        auto encryption = std::make_unique<AESEncryptionTransform>(memorySource(content, u"text/plain"), key);
        // Fetched now because encryption is moved into the decryption below and its pointer is
        // null from then on.
        const ByteArray iv = encryption->getInitializationVector();
        ASSERT_EQ(iv.size(), 16u);
        EXPECT_EQ(encryption->getContentType(), ContentType(u"text/plain;encryption=AES"));

        // Decrypt the encryption's own stream: the decryption owns the whole chain.
        ByteArray encrypted;
        {
            // A second transform with the drawn iv produces the same ciphertext for inspection, so
            // the stream of the first is still unread when the decryption takes it over.
            AESEncryptionTransform check(memorySource(content), key, iv);
            encrypted = readAll(check.getInputStream());
        }
        ASSERT_EQ(encrypted.size(), length);
        // Short contents can encipher to themselves by chance, about once in 256 runs for a single
        // byte, and an empty one always does. From 16 bytes on, the chance is negligible.
        if (length >= 16) {
            EXPECT_NE(encrypted, content);
        }
        AESDecryptionTransform decryption(std::move(encryption), key, iv);
        // The wrapped encryption reports text/plain;encryption=AES, and the decryption takes the
        // parameter off again.
        EXPECT_EQ(decryption.getContentType(), ContentType(u"text/plain"));
        EXPECT_EQ(readAll(decryption.getInputStream()), content);
    }
}

TEST(AESTransforms, DrawnIVsDifferBetweenTransforms) {
    const ByteArray key = randomBytes(32, 1);
    const ByteArray content = randomBytes(64, 2);
    AESEncryptionTransform first(memorySource(content), key);
    AESEncryptionTransform second(memorySource(content), key);
    EXPECT_NE(first.getInitializationVector(), second.getInitializationVector());
    // Key and content are the same for both, so a difference in the output can come only from the
    // ivs.
    EXPECT_NE(readAll(first.getInputStream()), readAll(second.getInputStream()));
}

TEST(AESTransforms, BytesBeyondTheKeyAndTheIVAreIgnored) {
    ByteArray longKey = nistKey;
    // Appends 8 bytes behind the unchanged first 32; the iv below gets 4 more behind its 16. The
    // results must still equal the vectors.
    longKey.resize(40, 0xAB);
    ByteArray longIV = nistIV;
    longIV.resize(20, 0xCD);
    EXPECT_EQ(encrypt(nistPlain, longKey, longIV), nistCipher);
    EXPECT_EQ(decrypt(nistCipher, longKey, longIV), nistPlain);
    AESEncryptionTransform transform(memorySource(nistPlain), nistKey, longIV);
    EXPECT_EQ(transform.getInitializationVector(), longIV) << "the IV is kept as it was given";
}

TEST(AESTransforms, ShortKeysAndIVsFailWithoutAWord) {
    const ByteArray key16(16, 1);
    const ByteArray iv15(15, 2);
    // Each row has one bad length beside a good partner, so a row fails if either half of the
    // length check is lost. The 31-byte key and the 15-byte iv are one byte below the limit.
    const struct {
        const char* name;
        ByteArray key;
        ByteArray iv;
    } cases[] = {
        {"16-byte key", key16, nistIV},
        {"31-byte key", ByteArray(31, 3), nistIV},
        {"empty key", ByteArray(), nistIV},
        {"15-byte IV", nistKey, iv15},
        {"empty IV", nistKey, ByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoutCapture out;
        // Construction accepts the short values; the failure shows when the stream is asked for.
        AESEncryptionTransform encryption(memorySource(nistPlain, u"image/png"), c.key, c.iv);
        // The message names the type of the wrapped source, not the transformed one, so
        // encryption=AES is missing here and present in the decryption's message below.
        EXPECT_THROW_MESSAGE(encryption.getInputStream(), CouldNotTransformContentData,
                             "Failure when attempting to transform data for content type:image/png");
        AESDecryptionTransform decryption(memorySource(nistCipher, u"image/png;encryption=AES"), c.key, c.iv);
        EXPECT_THROW_MESSAGE(decryption.getInputStream(), CouldNotTransformContentData,
                             "Failure when attempting to transform data for content type:image/png;encryption=AES");
        // The length check returns before runReportingCipherErrors is entered, so no line is
        // written.
        EXPECT_EQ(out.text(), "");
    }
}

// The transforms encipher in place where they read the content; the bytes must be those of
// the plain cipher step into a separate output, whatever the length and however it is read.
TEST(AESTransforms, InPlaceGivesTheBytesOfThePlainCipher) {
    // Longer than the 32 and 16 bytes in use, so both routes must also ignore the same surplus.
    const ByteArray key40 = randomBytes(40, 7);
    const ByteArray iv20 = randomBytes(20, 8);
    unsigned seed = 200;
    // Besides block borders, the sizes lie around 65536, the request size of appendStream. On a
    // 64-bit build its first step reserves 524288 bytes, so 600003 makes a buffer filled that way
    // grow again.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 65535u, 65536u, 65537u, 600003u}) {
        SCOPED_TRACE(size);
        const ByteArray content = randomBytes(size, static_cast<unsigned>(size));
        for (auto direction : {opc::qxservices::detail::CipherDirection::Encrypt,
                               opc::qxservices::detail::CipherDirection::Decrypt}) {
            ByteArray expected;
            // CFB has no padding or integrity check, so random bytes can be deciphered like real
            // ciphertext and one content serves both directions.
            ASSERT_TRUE(opc::qxservices::detail::cipherAESCFB(direction, key40, iv20, content, expected));
            std::unique_ptr<opc::qxservices::TransformSource> transform;
            if (direction == opc::qxservices::detail::CipherDirection::Encrypt) {
                transform = std::make_unique<AESEncryptionTransform>(memorySource(content), key40, iv20);
            } else {
                transform = std::make_unique<AESDecryptionTransform>(memorySource(content), key40, iv20);
            }
            // The seed rises with each size and direction, from 201 to 218, so every combination
            // is read in its own pattern.
            std::mt19937 random = qxcontent_test::seededRandom(++seed);
            EXPECT_EQ(qxcontent_test::readRandomly(transform->getInputStream(), random), expected);
        }
    }
}

TEST(AESTransforms, ContentTypeParameter) {
    // The second row shows that an old value is replaced and not doubled. The third shows that the
    // parameter is found whatever its case, and that its neighbour v=1 stays.
    const struct {
        const char16_t* in;
        const char16_t* encrypted;
        const char16_t* decrypted;
    } cases[] = {
        {u"text/plain", u"text/plain;encryption=AES", u"text/plain"},
        {u"image/png;encryption=DES", u"image/png;encryption=AES", u"image/png"},
        {u"application/x;Encryption=whatever;v=1", u"application/x;encryption=AES;v=1", u"application/x;v=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toASCIIString(c.in));
        // The sources are empty because only the content type is read here.
        EXPECT_EQ(AESEncryptionTransform(memorySource({}, c.in), nistKey, nistIV).getContentType(),
                  ContentType(c.encrypted));
        EXPECT_EQ(AESDecryptionTransform(memorySource({}, c.in), nistKey, nistIV).getContentType(),
                  ContentType(c.decrypted));
    }
}

TEST(AESCipherErrors, WriteTheirOneLineAndFail) {
    using opc::qxservices::detail::CipherDirection;
    using opc::qxservices::detail::runReportingCipherErrors;
    // One failure for each handler: the library's exception has its text printed after the fixed
    // words, while the text of any other exception must stay out of the output.
    const auto cryptoFailure = [] { throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "bad state"); };
    const auto otherFailure = [] { throw std::runtime_error("not shown"); };
    const struct {
        CipherDirection direction;
        std::function<void()> work;
        const char* line;
    } cases[] = {
        {CipherDirection::Encrypt, cryptoFailure, "An error within the encryption library occurred:bad state\n"},
        {CipherDirection::Decrypt, cryptoFailure, "An error within the decryption library occurred:bad state\n"},
        {CipherDirection::Encrypt, otherFailure, "An error during the encryption process occurred.\n"},
        {CipherDirection::Decrypt, otherFailure, "An error during the decryption process occurred.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A capture for each case, so the comparison sees the line of this case alone.
        CoutCapture out;
        EXPECT_FALSE(runReportingCipherErrors(c.direction, c.work));
        EXPECT_EQ(out.text(), c.line);
    }
    // Work that returns normally gives true and leaves standard output untouched.
    CoutCapture out;
    EXPECT_TRUE(runReportingCipherErrors(CipherDirection::Encrypt, [] {}));
    EXPECT_EQ(out.text(), "");
}

}  // namespace
