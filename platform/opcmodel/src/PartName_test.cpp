/*
 * Pins down which part names are accepted, how they compare and which count as relationships
 * parts. Tables of good and bad texts go through isValid and both constructors, and a sweep over
 * ASCII checks the segment rules one character at a time. The comparison tests also use a map and
 * a hash set, so ordering and hashing have to agree with equality.
 */
#include <opc/model/Exceptions.h>
#include <opc/model/PartName.h>

#include <qxtest/Expect.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>

namespace opc {
namespace model {
namespace {

// For failure messages only: each UTF-16 unit is cut to one char, so text beyond ASCII comes out
// garbled.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(PartNameTest, AcceptsValidNames) {
    const std::u16string good[] = {
        u"/a",
        u"/docProps/core.xml",
        u"/_rels/.rels",
        u"/word/_rels/document.xml.rels",
        u"/a/..b",
        u"/.a",
        u"/a%20b.xml",
        u"/%E2%82%AC.txt",
        u"/a!$&'()*+,;=:@b",
        u"/\u00e9t\u00e9.xml",
        u"/\U0001F600.bin",
    };
    for (const auto& text : good) {
        EXPECT_TRUE(PartName::isValid(text)) << narrow(text);
        // Names built from text and from a URI must both give the text back unchanged, escapes and
        // case included.
        EXPECT_EQ(PartName(text).toString(), text);
        EXPECT_EQ(PartName(URI(text)).getURI().toString(), text);
    }
}

TEST(PartNameTest, RefusesInvalidNames) {
    const std::u16string bad[] = {
        u"",
        u"a.xml",           // relative
        u"/",               // no segment
        u"//a",             // empty segment
        u"/a//b",
        u"/a/",             // trailing slash
        u"/./a",
        u"/a/../b",
        u"/a/.",
        u"/a.",             // segment ending with a dot
        u"/a.b./c",
        u"/a%2Fb",          // escaped separators
        u"/a%2fb",
        u"/a%5Cb",
        u"/%41.xml",        // escaped unreserved character
        u"/a%7e",
        u"/a%",             // broken escapes
        u"/a%2",
        u"/a%zz",
        u"/a b",
        u"/a\\b",
        u"/a?b",
        u"/a#b",
        u"/a[b]",
        u"/a\"b",
        u"http://x/a",
        std::u16string(u"/a") + char16_t(0x85),      // C1 control
        std::u16string(u"/a") + char16_t(0xD800),    // lone surrogate
        std::u16string(u"/a") + char16_t(0xDC00) + u"b",
        std::u16string(u"/a") + char16_t(0),
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(PartName::isValid(text)) << narrow(text);
        // Construction must fail wherever isValid does, from a URI as well as from text.
        EXPECT_THROW(PartName{text}, InvalidPartName) << narrow(text);
        EXPECT_THROW(PartName{URI(text)}, InvalidPartName) << narrow(text);
    }
    EXPECT_THROW_MESSAGE(PartName(u"/a/"), InvalidPartName, "Invalid part name: /a/");
}

// Every ASCII character, alone in a segment and between two letters: allowed are exactly the
// unreserved characters, the sub-delimiters, ":" and "@" ("." only where it does not end the
// segment, "/" only as a separator, "%" only in an escape).
TEST(PartNameTest, ChecksEachASCIICharacterOfASegment) {
    const std::u16string allowed =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@";
    // The counter must be able to reach 0x80 to end the loop, which a signed 8-bit char could not.
    for (char16_t c = 0; c < 0x80; ++c) {
        const bool expected = allowed.find(c) != std::u16string::npos;
        const std::u16string inside = std::u16string(u"/a") + c + u"b";
        const std::u16string alone = std::u16string(u"/") + c;
        const std::string label = "character " + std::to_string(static_cast<int>(c));
        // A slash here makes /a/b, two valid segments; a percent sign makes /a%b, an escape with
        // one digit, which is refused.
        EXPECT_EQ(PartName::isValid(inside), expected || c == u'/') << label;
        // A lone dot also ends its segment, and a lone slash gives //, an empty segment.
        EXPECT_EQ(PartName::isValid(alone), expected && c != u'.') << label;
    }
}

TEST(PartNameTest, EquivalenceIgnoresASCIICaseOnly) {
    EXPECT_EQ(PartName(u"/Word/Document.XML"), PartName(u"/word/document.xml"));
    EXPECT_EQ(PartName(u"/a%C3%A9"), PartName(u"/A%c3%a9"));
    EXPECT_NE(PartName(u"/\u00e9"), PartName(u"/\u00c9"));  // only ASCII letters fold
    EXPECT_NE(PartName(u"/a/b"), PartName(u"/a/bc"));
    EXPECT_EQ(PartName(u"/A.xml").toString(), u"/A.xml");  // the text keeps its case

    std::map<PartName, int> ordered{{PartName(u"/b"), 1}, {PartName(u"/a.xml"), 2}};
    EXPECT_EQ(ordered.count(PartName(u"/A.XML")), 1u);
    EXPECT_EQ(ordered.count(PartName(u"/c")), 0u);
    std::unordered_set<PartName> hashed{PartName(u"/a.xml")};
    // Found only if the hash ignores ASCII case as equality does.
    EXPECT_EQ(hashed.count(PartName(u"/A.xml")), 1u);
    // Neither name is less than the other, which is how a map sees two names as one key.
    EXPECT_FALSE(PartName(u"/B") < PartName(u"/b"));
    EXPECT_FALSE(PartName(u"/b") < PartName(u"/B"));
}

TEST(PartNameTest, RecognisesRelationshipsPartNames) {
    // /rels/.rels has its last slash at 5, too early for the six characters of /_rels; in
    // /_rels/x/b.rels the folder just before the file is x.
    const std::pair<std::u16string, bool> cases[] = {
        {u"/_rels/.rels", true},
        {u"/word/_rels/document.xml.rels", true},
        {u"/x/_RELS/y.RELS", true},
        {u"/rels/.rels", false},
        {u"/_rels/a.xml", false},
        {u"/_rels", false},
        {u"/a_rels/b.rels", false},
        {u"/_rels/x/b.rels", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PartName(c.first).isRelationshipsPartName(), c.second) << narrow(c.first);
}

}  // namespace
}  // namespace model
}  // namespace opc
