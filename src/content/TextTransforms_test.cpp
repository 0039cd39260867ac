/*
 * Tests the transforms between the user's default encoding and UTF-8, for their bytes and for the
 * content types they declare. ScopedDefaultEncoding sets the user's encoding for a test, and the
 * helpers run one transform over content in memory and collect its output. Small tables pin down
 * conversions, tolerant retries and failures. A broad comparison then runs the transforms against
 * reencodeText, which takes the two stages without any shortcut, so a faster path that changes a
 * byte or a failure shows up there.
 */
#include "content/ContentTestSupport.h"
#include "content/TextReencoding.h"

#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include <gtest/gtest.h>
#include <qxtest/ScopedDefaultEncoding.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using opc::model::ContentType;
using opc::qxservices::CouldNotTransformContentData;
using opc::qxservices::CouldNotTransformContentType;
using opc::qxservices::UDEToUTF8Transform;
using opc::qxservices::UTF8ToUDETransform;
using qxcontent_test::bytes;
using qxcontent_test::memorySource;
using qxcontent_test::readAll;
using qxcontent_test::text;
using qxtest::ScopedDefaultEncoding;

namespace {

// Converts under the default encoding in force during the call, so the caller's
// ScopedDefaultEncoding must still be alive.
std::string toUTF8(const std::string& content, const std::u16string& type = u"text/plain") {
    UDEToUTF8Transform transform(memorySource(bytes(content), type));
    return text(readAll(transform.getInputStream()));
}

std::string fromUTF8(const std::string& content, const std::u16string& type = u"text/plain;charset=utf-8") {
    UTF8ToUDETransform transform(memorySource(bytes(content), type));
    return text(readAll(transform.getInputStream()));
}

// Latin-1 byte values equal their code points, so E9 is U+00E9, which UTF-8 writes as C3 A9, and
// 80 is the control character U+0080, written C2 80. The table holds only text that converts
// strictly, which is why each row works in both directions.
TEST(TextTransforms, ReencodeBetweenLatin1AndUTF8) {
    ScopedDefaultEncoding latin1("ISO-8859-1");
    const struct {
        const char* name;
        std::string ude;
        std::string utf8;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "plain text\n", "plain text\n"},
        {"accents", "caf\xE9 \xFC\xDF", "caf\xC3\xA9 \xC3\xBC\xC3\x9F"},
        {"every high byte", "\x80\xA0\xFF", "\xC2\x80\xC2\xA0\xC3\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toUTF8(c.ude), c.utf8);
        EXPECT_EQ(fromUTF8(c.utf8), c.ude);
    }
}

// Each stage falls back on its own: a character outside Latin-1 only makes the encoding
// tolerant, bad UTF-8 makes the decoding tolerant first and then the encoding too.
TEST(TextTransforms, UnconvertibleCharactersGoThroughTheTolerantRetry) {
    ScopedDefaultEncoding latin1("ISO-8859-1");
    // E2 82 AC is the euro sign: it decodes strictly, but Latin-1 lacks it, so the tolerant
    // encoding writes one ? for the three bytes.
    EXPECT_EQ(fromUTF8("caf\xC3\xA9 \xE2\x82\xAC 5"), "caf\xE9 ? 5");
    // FF never occurs in UTF-8. Tolerant decoding replaces it with U+FFFD, which Latin-1 lacks in
    // turn, hence the ?. The literal is split because the hex escape would otherwise take c and d
    // as further digits.
    EXPECT_EQ(fromUTF8("ab\xFF" "cd"), "ab?cd");
    // C3 opens a two-byte sequence that the end of the text cuts off.
    EXPECT_EQ(fromUTF8("trunc\xC3"), "trunc?");
}

TEST(TextTransforms, InvalidUserEncodedBytesBecomeReplacementCharacters) {
    ScopedDefaultEncoding utf8("UTF-8");
    // Each bad byte gets its own U+FFFD, in UTF-8 EF BF BD. UTF-8 can express that character, so
    // here it survives the encoding instead of becoming ?.
    EXPECT_EQ(toUTF8("ok \xFF\xFE ok"), "ok \xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST(TextTransforms, AConverterThatCannotBeMadeFailsTheData) {
    ScopedDefaultEncoding unknown("NO-SUCH-ENCODING-42");
    // Empty content is included because the converter is made, and so fails, even when there is
    // nothing to convert.
    for (const std::string content : {"", "text"}) {
        SCOPED_TRACE(content);
        UDEToUTF8Transform toUTF8Transform(memorySource(bytes(content), u"text/plain"));
        // The exception comes from getInputStream itself and not from a later read, because the
        // whole content is transformed there.
        EXPECT_THROW_MESSAGE(toUTF8Transform.getInputStream(), CouldNotTransformContentData,
                             "Failure when attempting to transform data for content type:text/plain");
        UTF8ToUDETransform fromUTF8Transform(memorySource(bytes(content), u"text/plain;charset=utf-8"));
        EXPECT_THROW_MESSAGE(fromUTF8Transform.getInputStream(), CouldNotTransformContentData,
                             "Failure when attempting to transform data for content type:text/plain;charset=utf-8");
    }
}

// What a re-encoding came to: its bytes, a failure of the data, or an exception let out.
struct Outcome {
    std::string result;
    std::string bytes;
    bool operator==(const Outcome& other) const { return result == other.result && bytes == other.bytes; }
};

// Prints the size in place of the bytes, which may number over a million and need not be
// printable.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.result << " (" << outcome.bytes.size() << " bytes)";
}

// The reference result. A false return becomes "failed" without whatever out holds by then, and an
// exception is kept as its message, so that all three endings can be compared as values.
Outcome plainSteps(bool intoUTF8, const std::string& content) {
    try {
        opc::ByteArray out;
        const bool done = intoUTF8 ? opc::qxservices::detail::reencodeText("", "UTF-8", bytes(content), out)
                                   : opc::qxservices::detail::reencodeText("UTF-8", "", bytes(content), out);
        return done ? Outcome{"done", text(out)} : Outcome{"failed", ""};
    } catch (const std::exception& error) {
        return {std::string("threw ") + error.what(), ""};
    }
}

// The counterpart of plainSteps: CouldNotTransformContentData corresponds to a false return of
// reencodeText, and other exceptions are compared by message. The reads follow random, so the
// result must not depend on how the consumer cuts up its requests.
Outcome throughTheTransform(bool intoUTF8, const std::string& content, std::mt19937& random) {
    try {
        std::unique_ptr<opc::qxservices::TransformSource> transform;
        if (intoUTF8) {
            transform = std::make_unique<UDEToUTF8Transform>(memorySource(bytes(content), u"text/plain"));
        } else {
            transform = std::make_unique<UTF8ToUDETransform>(memorySource(bytes(content), u"text/plain;charset=utf-8"));
        }
        return {"done", text(qxcontent_test::readRandomly(transform->getInputStream(), random))};
    } catch (const CouldNotTransformContentData&) {
        return {"failed", ""};
    } catch (const std::exception& error) {
        return {std::string("threw ") + error.what(), ""};
    }
}

// Builds at least 1200000 bytes out of whole pieces, none cut short at the end. The euro sign and
// F0 9F 98 80, a surrogate pair in UTF-16, lie outside Latin-1, and E9 FC is ill-formed as UTF-8,
// so converting from UTF-8 to Latin-1 needs the tolerant retry in both stages.
std::string largeText() {
    const char* const pieces[] = {"plain words ", "caf\xC3\xA9 ", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE9\xFC", "\n"};
    std::string content;
    for (int i = 0; content.size() < 1200000; ++i) content += pieces[(i * 7 + i / 5) % 6];
    return content;
}

// The transforms take one step where the converters allow it and keep the bytes of valid
// UTF-8 where they are; the bytes, failures and retries must be those of the two stages.
TEST(TextTransforms, EveryPathGivesTheBytesAndFailuresOfTheTwoStages) {
    const std::string large = largeText();
    // C0 AF would spell / in two bytes where one suffices, and ED A0 80 would be the surrogate
    // U+D800; UTF-8 admits neither. E2 82 lacks the third byte of its sequence. CP1252 assigns no
    // character to 81, 8D and 8F.
    const std::string inputs[] = {
        "",
        "plain ASCII text\n",
        "caf\xE9 \xFC\xDF \x80\xFF",                  // Latin-1, ill-formed as UTF-8
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",   // UTF-8, partly outside Latin-1
        "\xC3\xA9t\xC3\xA9",                           // UTF-8 within Latin-1
        "\xC0\xAF overlong",
        "\xED\xA0\x80 surrogate",
        "truncated \xE2\x82",
        "\x81\x8D\x8F CP1252 holes",
        large,
        large + "\xC3",
    };
    // Through iconv each unconvertible character costs a restart, and the large inputs hold
    // many: they are run where the converters are our own.
    const struct {
        const char* name;
        bool large;
    } encodings[] = {
        {"UTF-8", true}, {"ISO-8859-1", true}, {"US-ASCII", true}, {"CP1252", false}, {"NO-SUCH-ENCODING-42", false},
    };
    unsigned seed = 100;
    for (const auto& encoding : encodings) {
        // Covers the reference and the transform alike: both look up the user's encoding, and
        // comparing them under different ones would mean nothing.
        ScopedDefaultEncoding user(encoding.name);
        for (const std::string& input : inputs) {
            // Among the inputs only large and large + C3 are longer than this.
            if (input.size() > 100000 && !encoding.large) continue;
            for (bool intoUTF8 : {true, false}) {
                SCOPED_TRACE(std::string(encoding.name) + (intoUTF8 ? " to UTF-8: " : " from UTF-8: ") +
                             input.substr(0, 24));
                // The seed advances with each case, so cases differ in their read sizes while a
                // failing one can be repeated.
                std::mt19937 random = qxcontent_test::seededRandom(++seed);
                const Outcome expected = plainSteps(intoUTF8, input);
                EXPECT_EQ(throughTheTransform(intoUTF8, input, random), expected);
            }
        }
    }
}

// A class derived from a library transform that has its own transformData gets it called.
TEST(TextTransforms, DerivedTransformDataIsCalled) {
    class Shouting : public UDEToUTF8Transform {
    public:
        using UDEToUTF8Transform::UDEToUTF8Transform;
        int calls = 0;

    protected:
        bool transformData(const opc::ByteArray& in, opc::ByteArray& out) override {
            ++calls;
            if (!UDEToUTF8Transform::transformData(in, out)) return false;
            // Shifts a to z alone. The bytes of a multi-byte sequence are 80 or above and fall
            // outside that range, so C3 A9 passes unharmed.
            for (auto& b : out) b = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
            return true;
        }
    };
    ScopedDefaultEncoding latin1("ISO-8859-1");
    Shouting transform(memorySource(bytes("caf\xE9 au lait")));
    EXPECT_EQ(text(readAll(transform.getInputStream())), "CAF\xC3\xA9 AU LAIT");
    // One call, because this transform takes the entire stream at once; working by chunks would
    // call it for each refill.
    EXPECT_EQ(transform.calls, 1);
}

// text/plain, in whatever case, gets charset=utf-8 as long as it has no charset. One that already
// has charset=iso-8859-1 keeps it and gets encoding=utf-8 beside it, as types other than
// text/plain do.
TEST(TextTransforms, UTF8IsDeclaredByCharsetForPlainTextAndByEncodingOtherwise) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"text/plain", u"text/plain;charset=utf-8"},
        {u"TEXT/Plain", u"TEXT/Plain;charset=utf-8"},
        {u"text/html", u"text/html;encoding=utf-8"},
        {u"application/vnd.quillex.keldar.code", u"application/vnd.quillex.keldar.code;encoding=utf-8"},
        {u"text/plain;charset=iso-8859-1", u"text/plain;charset=iso-8859-1;encoding=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toASCIIString(c.in));
        EXPECT_EQ(UDEToUTF8Transform(memorySource({}, c.in)).getContentType(), ContentType(c.out));
    }
}

// encoding takes precedence over charset: with both at utf-8 only encoding is taken off, and
// encoding=latin1 gets the type refused although its charset is utf-8. Case does not matter in
// names or values, but utf8 without the hyphen is not recognised.
TEST(TextTransforms, UTF8DeclarationIsTakenOffOrTheTypeRefused) {
    const struct {
        const char16_t* in;
        const char16_t* out;  // null: refused
    } cases[] = {
        {u"text/plain;charset=utf-8", u"text/plain"},
        {u"text/plain;Charset=Utf-8", u"text/plain"},
        {u"application/x;encoding=UTF-8", u"application/x"},
        {u"application/x;encoding=utf-8;charset=utf-8", u"application/x;charset=utf-8"},
        {u"application/x;charset=utf-8;encoding=utf-8;v=1", u"application/x;charset=utf-8;v=1"},
        {u"text/plain;encoding=latin1;charset=utf-8", nullptr},
        {u"text/plain;charset=iso-8859-1", nullptr},
        {u"text/plain;charset=utf8", nullptr},
        {u"text/plain", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(opc::toASCIIString(c.in));
        UTF8ToUDETransform transform(memorySource({}, c.in));
        // A null out marks a refusal, whose message must quote the incoming type in the form
        // ContentType writes it.
        if (c.out) {
            EXPECT_EQ(transform.getContentType(), ContentType(c.out));
        } else {
            EXPECT_THROW_MESSAGE(transform.getContentType(), CouldNotTransformContentType,
                                 "Failure when attempting to transform content type:" +
                                     opc::toASCIIString(ContentType(c.in).toString()));
        }
    }
}

TEST(TextTransforms, RoundTripGivesBackTheInnermostSource) {
    ScopedDefaultEncoding latin1("ISO-8859-1");
    for (const char16_t* type : {u"text/plain", u"application/vnd.quillex.keldar.code;v=2"}) {
        SCOPED_TRACE(opc::toASCIIString(type));
        const std::string content = "na\xEFve r\xE9sum\xE9\n";
        // The inner transform declares UTF-8 and the outer one must find and remove that
        // declaration, by charset for the first type and by encoding for the second. In the
        // content, EF becomes C3 AF and then EF again.
        UTF8ToUDETransform roundTrip(std::make_unique<UDEToUTF8Transform>(memorySource(bytes(content), type)));
        EXPECT_EQ(roundTrip.getContentType(), ContentType(type));
        EXPECT_EQ(text(readAll(roundTrip.getInputStream())), content);
    }
}

}  // namespace
