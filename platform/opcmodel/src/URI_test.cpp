/*
 * Checks the URI functions through their public interface with tables of inputs and expected
 * results. Encoding is tested against literal escapes first, and decoding then partly by reversing
 * the encoder, so a fault in encodeComponent can show up in both tests. Resolution is compared as
 * text through toString, which covers splitting, merging, dot removal and joining together.
 */
#include <opc/model/URI.h>

#include <gtest/gtest.h>

#include <string>

namespace opc {
namespace model {
namespace {

struct EncodeCase {
    std::u16string text;
    std::u16string kept;
    std::u16string expected;
};

// The cases cover UTF-8 lengths of one to four bytes, and the same text with and without "/" in
// kept.
TEST(URITest, EncodeComponentEscapesUTF8BytesOutsideUnreservedAndKept) {
    const EncodeCase cases[] = {
        {u"AZaz09-._~", u"", u"AZaz09-._~"},
        {u"/a b/c", u"", u"%2Fa%20b%2Fc"},
        {u"/a b/c", u"/", u"/a%20b/c"},
        {u"100%", u"", u"100%25"},
        {u"\u00e9", u"", u"%C3%A9"},
        {u"\u20ac", u"", u"%E2%82%AC"},
        {u"\U0001F600", u"", u"%F0%9F%98%80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", u"", u"%EF%BF%BDx"},  // lone surrogate
        {u"a+b", u"+", u"a+b"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        // The message narrows each unit to char, which loses nothing because the expected texts
        // are ASCII.
        EXPECT_EQ(URI::encodeComponent(c.text, c.kept), c.expected) << std::string(c.expected.begin(), c.expected.end());
    }
}

TEST(URITest, DecodeComponentReversesEncodingAndKeepsInvalidSequences) {
    const std::u16string texts[] = {u"/a b/c", u"\u00e9\u20ac\U0001F600", u"100%", u"x"};
    // kept is empty so that the "%" of "100%" is escaped too; left bare, it could be read as the
    // start of an escape.
    for (const auto& text : texts) EXPECT_EQ(URI::decodeComponent(URI::encodeComponent(text, u"")), text);

    // Pairs of input and expected output. All but the last must come back untouched; the last is
    // decoded, as hex digits count in either case.
    const std::pair<std::u16string, std::u16string> kept[] = {
        {u"%", u"%"}, {u"%4", u"%4"}, {u"%zz", u"%zz"}, {u"%C3", u"%C3"},   // truncated
        {u"%C0%AF", u"%C0%AF"},                                             // overlong "/"
        {u"%ED%A0%80", u"%ED%A0%80"},                                       // encoded surrogate
        {u"%c3%a9", u"\u00e9"},                                             // lower-case hex
    };
    for (const auto& c : kept) EXPECT_EQ(URI::decodeComponent(c.first), c.second);
}

TEST(URITest, ResolvesReferencesAgainstBase) {
    struct Case {
        std::u16string base, reference, expected;
    };
    // Bases with and without scheme and authority. For "../../../a.xml" the merged path is
    // "/word/../../../a.xml": the first ".." removes "/word" and the other two find nothing left
    // to remove.
    const Case cases[] = {
        {u"/", u"docProps/core.xml", u"/docProps/core.xml"},
        {u"/word/document.xml", u"media/image1.png", u"/word/media/image1.png"},
        {u"/word/document.xml", u"../customXml/item1.xml", u"/customXml/item1.xml"},
        {u"/word/document.xml", u"./styles.xml", u"/word/styles.xml"},
        {u"/word/document.xml", u"/docProps/app.xml", u"/docProps/app.xml"},
        {u"/word/document.xml", u"../../../a.xml", u"/a.xml"},  // never above the root
        {u"/a/b", u"", u"/a/b"},
        {u"/a/b", u"#frag", u"/a/b#frag"},
        {u"/", u"http://example.com/x/../y", u"http://example.com/y"},
        {u"http://a/b/c/d;p?q", u"g", u"http://a/b/c/g"},
        {u"http://a/b/c/d;p?q", u"../g", u"http://a/b/g"},
        {u"http://a/b/c/d;p?q", u"//g", u"http://g"},
        {u"http://a/b/c/d;p?q", u"?y", u"http://a/b/c/d;p?y"},
    };
    for (const auto& c : cases) {
        // The reference goes into the message because several cases share one base.
        EXPECT_EQ(URI(c.base).resolve(URI(c.reference)).toString(), c.expected)
            << std::string(c.reference.begin(), c.reference.end());
    }
}

// "mailto:" shows that no "//" is needed. "a/b:c" fails as a slash comes before the colon, and
// "1http:x" as a scheme must start with a letter.
TEST(URITest, AbsoluteMeansHavingAScheme) {
    EXPECT_TRUE(URI(u"http://example.com/").isAbsolute());
    EXPECT_TRUE(URI(u"mailto:x@example.com").isAbsolute());
    EXPECT_FALSE(URI(u"/docProps/core.xml").isAbsolute());
    EXPECT_FALSE(URI(u"a/b:c").isAbsolute());
    EXPECT_FALSE(URI(u"1http:x").isAbsolute());
    EXPECT_EQ(URI::getSlash(), u"/");
    EXPECT_EQ(URI::getDot(), u".");
}

}  // namespace
}  // namespace model
}  // namespace opc
