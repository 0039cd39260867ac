/*
 * Pins down how content type text is parsed, checked, changed, compared and written back. Most
 * tests run tables of cases through the constructor and compare the getters or toString with the
 * expected text, with the input as the failure message. Written text is parsed again in several
 * places, so parser and writer must agree with each other. Names match without regard to case
 * throughout, while their spelling is kept and values stay case-sensitive.
 */
#include <opc/model/ContentType.h>
#include <opc/model/Exceptions.h>

#include <qxtest/Expect.h>

#include <gtest/gtest.h>

#include <string>

namespace opc {
namespace model {
namespace {

// Cuts each UTF-16 unit to one char, which is good enough for failure messages only: text beyond
// ASCII does not come out as UTF-8.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(ContentTypeTest, ParsesMediaTypesAndWritesThemWithoutBlanks) {
    struct Case {
        std::u16string text, type, subType, written;
    };
    // Quotes are written only where the value needs them: "utf-8" loses them, while a blank, a
    // semicolon, an escape, an empty value or a non-ASCII character keeps them.
    const Case cases[] = {
        {u"text/plain", u"text", u"plain", u"text/plain"},
        {u"text/plain;charset=utf-8", u"text", u"plain", u"text/plain;charset=utf-8"},
        {u"text/plain ; charset=utf-8", u"text", u"plain", u"text/plain;charset=utf-8"},
        {u"text/plain;\tcharset=utf-8;\tformat=flowed", u"text", u"plain", u"text/plain;charset=utf-8;format=flowed"},
        {u"Text/Plain;CharSet=UTF-8", u"Text", u"Plain", u"Text/Plain;CharSet=UTF-8"},
        {u"text/plain;charset=\"utf-8\"", u"text", u"plain", u"text/plain;charset=utf-8"},
        {u"a/b;x=\"a b;c\"", u"a", u"b", u"a/b;x=\"a b;c\""},
        {u"a/b;x=\"q\\\"\\\\z\"", u"a", u"b", u"a/b;x=\"q\\\"\\\\z\""},
        {u"a/b;x=\"\"", u"a", u"b", u"a/b;x=\"\""},
        {u"a/b;x=\"caf\u00e9\"", u"a", u"b", u"a/b;x=\"caf\u00e9\""},  // obs-text needs quotes
        {u"application/vnd.openxmlformats-package.core-properties+xml", u"application",
         u"vnd.openxmlformats-package.core-properties+xml", u"application/vnd.openxmlformats-package.core-properties+xml"},
    };
    for (const auto& c : cases) {
        const ContentType type(c.text);
        EXPECT_EQ(type.getType(), c.type) << narrow(c.text);
        EXPECT_EQ(type.getSubType(), c.subType) << narrow(c.text);
        EXPECT_EQ(type.toString(), c.written) << narrow(c.text);
        // What is written must parse again to an equal value, even where it differs from the
        // input.
        EXPECT_EQ(ContentType(type.toString()), type) << narrow(c.text);
    }
    // The getter gives the value without quotes and escapes: the quoted q\"\\z is read as the four
    // characters q"\z.
    EXPECT_EQ(ContentType(u"a/b;x=\"q\\\"\\\\z\"").getParameterValue(u"x"), u"q\"\\z");
}

TEST(ContentTypeTest, RefusesMalformedText) {
    // Blanks are accepted around the semicolon only; at either end, beside the slash or beside the
    // equals sign they make the text invalid.
    const std::u16string bad[] = {
        u"", u"text", u"text/", u"/plain", u"text/plain/x", u" text/plain", u"text/plain ", u"text /plain",
        u"text/ plain", u"text/plain;", u"text/plain;charset", u"text/plain;charset=", u"text/plain;charset =utf-8",
        u"text/plain;charset= utf-8", u"text/plain;=utf-8", u"text/plain;a=\"open", u"text/plain;a=\"x\"y",
        u"text/plain;a=b;A=c",  // the same parameter twice
        u"te(xt/plain", u"text/pl\u00e9in", u"text/plain;a=\"\u0100\"", u"text/plain;a=\"\x01\"",
        u"text/plain,text/html",
    };
    for (const auto& text : bad) EXPECT_THROW(ContentType{text}, InvalidContentType) << narrow(text);
    EXPECT_THROW_MESSAGE(ContentType(u"text/"), InvalidContentType, "Invalid content type: text/");
    // The constructor that takes type and subtype apart applies the same checks.
    EXPECT_THROW(ContentType(u"text", u"pl ain"), InvalidContentType);
    EXPECT_THROW(ContentType(u"", u"plain"), InvalidContentType);
}

TEST(ContentTypeTest, ParametersAreKeyedWithoutRegardToCase) {
    ContentType type(u"text/plain;Charset=utf-8");
    EXPECT_TRUE(type.hasParameter(u"charset"));
    EXPECT_EQ(type.getParameterValue(u"CHARSET"), u"utf-8");
    EXPECT_EQ(type.getParameterValue(u"encryption"), u"");

    type.addParameter(u"CHARSET", u"latin-1");  // replaces
    EXPECT_EQ(type.getParameters().size(), 1u);
    EXPECT_EQ(type.getParameterValue(u"charset"), u"latin-1");

    type.addParameter(u"encryption", u"AES");
    // Replacing a value keeps the parameter's place and its first spelling, Charset, not the
    // CHARSET passed later.
    EXPECT_EQ(type.toString(), u"text/plain;Charset=latin-1;encryption=AES");

    // Removing a name that is not there is no error and changes nothing.
    type.removeParameter(u"absent");
    EXPECT_EQ(type.getParameters().size(), 2u);
    type.removeParameter(u"charSET");
    EXPECT_FALSE(type.hasParameter(u"charset"));
    EXPECT_EQ(type.toString(), u"text/plain;encryption=AES");

    EXPECT_THROW(type.addParameter(u"bad name", u"x"), InvalidContentType);
    EXPECT_THROW(type.addParameter(u"x", u"line\nbreak"), InvalidContentType);
    // A refused addParameter leaves the content type as it was.
    EXPECT_EQ(type.toString(), u"text/plain;encryption=AES");

    type.addParameter(u"note", u"two words");
    EXPECT_EQ(ContentType(type.toString()), type);
}

TEST(ContentTypeTest, EqualityIgnoresCaseOfNamesAndOrderButNotValues) {
    struct Case {
        std::u16string a, b;
        bool equal;
    };
    const Case cases[] = {
        {u"text/plain", u"TEXT/Plain", true},
        {u"text/plain;a=1;b=2", u"text/plain;B=2;A=1", true},
        {u"text/plain;a=1", u"text/plain;a=\"1\"", true},
        {u"text/plain;charset=utf-8", u"text/plain;charset=UTF-8", false},
        {u"text/plain;a=1", u"text/plain", false},
        {u"text/plain;a=1", u"text/plain;b=1", false},
        {u"text/plain", u"text/html", false},
        {u"text/plain", u"image/plain", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentType(c.a) == ContentType(c.b), c.equal) << narrow(c.a) << " vs " << narrow(c.b);
        // Compared both ways round, since a comparison that walks one side's parameters only could
        // miss an extra one on the other, as with a=1 against none.
        EXPECT_EQ(ContentType(c.b) == ContentType(c.a), c.equal) << narrow(c.a) << " vs " << narrow(c.b);
        EXPECT_EQ(ContentType(c.a) != ContentType(c.b), !c.equal);
    }
}

}  // namespace
}  // namespace model
}  // namespace opc
