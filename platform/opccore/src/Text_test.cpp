#include <opc/Exception.h>
#include <opc/Text.h>

#include <qxtest/Expect.h>
#include <qxtest/ScopedDefaultEncoding.h>

#include <qf/i18n/Codecvt.h>

#include <gtest/gtest.h>

#include <exception>

#include <string>

namespace {

struct Utf8Case {
    const char* label;
    std::string bytes;
    std::u16string text;
};

// One to four bytes per character; the four-byte one is a surrogate pair in UTF-16.
const Utf8Case utf8Cases[] = {
    {"ascii", "plain", u"plain"},
    {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
    {"three bytes", "\xE2\x82\xAC" "5", u"\u20AC" "5"},
    {"four bytes", "\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\xD83D\xDE00z"},
    {"edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     u"\u007F\u0080\u07FF\u0800\uFFFF\xD800\xDC00\xDBFF\xDFFF"},
};

TEST(TextUserEncodingTest, Utf8RoundTripsEveryLength) {
    qxtest::ScopedDefaultEncoding utf8("UTF-8");
    for (const Utf8Case& c : utf8Cases) {
        EXPECT_EQ(opc::toString(c.bytes, true), c.text) << c.label;
        EXPECT_EQ(opc::toUDEString(c.text), c.bytes) << c.label;
        EXPECT_EQ(opc::toString(c.bytes, false), c.text) << c.label;
        EXPECT_EQ(opc::fromUTF8(c.bytes), c.text) << c.label;
        EXPECT_EQ(opc::toUTF8(c.text), c.bytes) << c.label;
    }
}

struct BadUtf8Case {
    const char* label;
    std::string bytes;
    std::u16string tolerant;
};

// Tolerant decoding replaces each broken sequence and carries on with what follows it.
const BadUtf8Case badUtf8Cases[] = {
    {"stray continuation", "a\x80z", u"a\uFFFDz"},
    {"invalid byte", "a\xFFz", u"a\uFFFDz"},
    {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
    {"truncated before ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
    {"overlong", "\xC0\xAFz", u"\uFFFD\uFFFDz"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
};

TEST(TextUserEncodingTest, BrokenUtf8IsReplacedTolerantlyAndRefusedStrictly) {
    qxtest::ScopedDefaultEncoding utf8("UTF-8");
    for (const BadUtf8Case& c : badUtf8Cases) {
        EXPECT_EQ(opc::toString(c.bytes, false), c.tolerant) << c.label;
        EXPECT_THROW_MESSAGE(opc::fromUTF8(c.bytes), opc::Exception, "Invalid UTF-8 text");
        // The user-encoding path goes through the i18n converter; it must not throw either.
        const std::u16string decoded = opc::toString(c.bytes, true);
        EXPECT_NE(decoded.find(u'\uFFFD'), std::u16string::npos) << c.label;
    }
}

TEST(TextUserEncodingTest, LoneSurrogatesBecomeQuestionMarksButToUTF8Refuses) {
    qxtest::ScopedDefaultEncoding utf8("UTF-8");
    const struct {
        std::u16string text;
        std::string ude;
    } cases[] = {{u"a\xD800z", "a?z"}, {u"a\xDC00z", "a?z"}, {u"a\xD800", "a?"}, {u"\xDC00\xD800", "??"}};
    for (const auto& c : cases) {
        EXPECT_EQ(opc::toUDEString(c.text), c.ude);
        EXPECT_THROW_MESSAGE(opc::toUTF8(c.text), opc::Exception, "Invalid UTF-16 text");
    }
}

TEST(TextUserEncodingTest, Latin1HoldsWhatItCanAndMarksTheRest) {
    qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    EXPECT_EQ(opc::toUDEString(u"caf\u00E9 \u00FF"), "caf\xE9 \xFF");
    // The euro sign and a character outside the BMP: one "?" each.
    EXPECT_EQ(opc::toUDEString(u"5\u20AC \xD834\xDD1E!"), "5? ?!");
    EXPECT_EQ(opc::toString("caf\xE9", true), u"caf\u00E9");
}

TEST(TextUserEncodingTest, ToUDEStringNeverThrowsEvenWithoutAConverter) {
    qxtest::ScopedDefaultEncoding unknown("NO-SUCH-ENCODING-X1");
    std::string text;
    EXPECT_NO_THROW(text = opc::toUDEString(u"path/caf\u00E9"));
    EXPECT_EQ(text, "path/caf?");
}

// Paths are converted with the encoding the user has at the time of each call, also when it
// changes between calls on one thread, and an encoding without a converter fails the path
// without keeping the next one from converting.
TEST(TextUserEncodingTest, NativePathsFollowTheUsersEncodingAsItChanges) {
    const struct {
        const char* encoding;
        bool converts;
        std::string native;
    } steps[] = {
        {"UTF-8", true, "caf\xC3\xA9"},
        {"ISO-8859-1", true, "caf\xE9"},
        {"NO-SUCH-ENCODING-X1", false, ""},
        {"ISO-8859-1", true, "caf\xE9"},
        {"US-ASCII", false, ""},
        {"UTF-8", true, "caf\xC3\xA9"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.encoding);
        qxtest::ScopedDefaultEncoding encoding(step.encoding);
        std::string native;
        ASSERT_EQ(opc::toNativePath(u"caf\u00E9", native), step.converts);
        if (step.converts) {
            EXPECT_EQ(native, step.native);
        }
    }
}

// The plain steps for a native path: the strict converter, and no NUL in the path or in
// what it gives.
bool nativePathPlainly(const std::string& encoding, const std::u16string& path, std::string& native) {
    if (path.find(u'\0') != std::u16string::npos) return false;
    try {
        const qf::i18n::codecvt_ustring_to_string converter(encoding, false);
        native.assign(converter.length(path.data(), path.size()), '\0');
        native.resize(converter.convert(&native[0], native.size(), path.data(), path.size()));
    } catch (const std::exception&) {
        return false;
    }
    return native.find('\0') == std::string::npos;
}

// UTF-8 paths are written without the converter; they must come out as its bytes, and be
// refused where it refuses, in every spelling of UTF-8 and next to an encoding that still
// goes through it.
TEST(TextUserEncodingTest, NativePathsAreWhatTheStrictConverterMakes) {
    const struct {
        const char* label;
        std::u16string path;
    } paths[] = {
        {"empty", u""},
        {"ASCII", u"folder/file.txt"},
        {"Latin-1 letters", u"caf\u00E9/\u00FF\u0080"},
        {"BMP", u"\u07FF\u0800\u20AC\uD7FF\uE000\uFFFF"},
        {"astral", u"a\xD83D\xDE00/\xDBFF\xDFFF\xD800\xDC00"},
        {"lone high surrogate at the end", u"a\xD800"},
        {"lone high surrogate before ASCII", u"\xD83Dz"},
        {"lone low surrogate", u"a\xDC00" "b"},
        {"pair the wrong way round", u"\xDE00\xD83D"},
        {"NUL", std::u16string(u"a\0b", 3)},
        {"longer than a short string", u"some/rather/long/folder/name/with/caf\u00E9/and/more/file.txt"},
    };
    for (const char* encoding : {"UTF-8", "utf8", "ISO-8859-1"}) {
        qxtest::ScopedDefaultEncoding user(encoding);
        for (const auto& c : paths) {
            SCOPED_TRACE(std::string(encoding) + ", " + c.label);
            std::string expected;
            const bool converts = nativePathPlainly(encoding, c.path, expected);
            std::string native = "left over";
            ASSERT_EQ(opc::toNativePath(c.path, native), converts);
            if (converts) {
                EXPECT_EQ(native, expected);
            }
        }
    }
}

TEST(TextTest, ToASCIIStringMarksEveryOtherCharacterOnce) {
    EXPECT_EQ(opc::toASCIIString(u"text/plain; charset=utf-8"), "text/plain; charset=utf-8");
    EXPECT_EQ(opc::toASCIIString(u"\u00E9\u20AC\xD834\xDD1E\xD800" "a"), "????a");
    EXPECT_EQ(opc::toASCIIString(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(opc::toASCIIString(u""), "");
}

TEST(TextTest, ToWideStringJoinsSurrogatePairs) {
    EXPECT_EQ(opc::toWideString(u"a\u00E9\u20AC"), L"a\u00E9\u20AC");
    EXPECT_EQ(opc::toWideString(u"\xD834\xDD1E"), std::wstring(1, static_cast<wchar_t>(0x1D11E)));
    EXPECT_EQ(opc::toWideString(u"\xDD1E\xD834"), std::wstring(2, static_cast<wchar_t>(0xFFFD)));
}

TEST(TextTest, CaselessCompareFoldsLetterCase) {
    struct Case {
        std::u16string a, b;
        int sign;
    };
    const Case cases[] = {
        {u"utf-8", u"UTF-8", 0}, {u"Utf-8", u"uTF-8", 0}, {u"", u"", 0},
        {u"utf-8", u"utf-16", 1},  // '8' > '1'
        {u"abc", u"ABD", -1},    {u"ab", u"AbC", -1},   {u"b", u"A", 1},
        // Letters fold to lower case, so '[' (between 'Z' and 'a') sorts below every letter.
        {u"[", u"a", -1},        {u"[", u"A", -1},
    };
    for (const Case& c : cases) {
        const int result = opc::caselessCompare(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << opc::toASCIIString(c.a) << " vs " << opc::toASCIIString(c.b);
        const int reverse = opc::caselessCompare(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

TEST(TextTest, HasWhitespaceKnowsEveryUnicodeWhiteSpaceCharacter) {
    const char16_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                              0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char16_t c : white) {
        EXPECT_TRUE(opc::hasWhitespace(std::u16string(1, c))) << std::hex << int(c);
        EXPECT_TRUE(opc::hasWhitespace(u"ab" + std::u16string(1, c) + u"cd")) << std::hex << int(c);
    }
    // Look-alikes that the property leaves out: zero-width space, joiners, the BOM, controls.
    const char16_t other[] = {0x08, 0x0E, 0x1F, 0x84, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, u'a'};
    for (char16_t c : other) EXPECT_FALSE(opc::hasWhitespace(std::u16string(1, c))) << std::hex << int(c);
    EXPECT_FALSE(opc::hasWhitespace(u""));
    EXPECT_FALSE(opc::hasWhitespace(u"no_white-space.here"));
}

}  // namespace
