/*
 * Checks which documents the extension serializer accepts, which it refuses and with what message,
 * and what it writes. The input is put together by xml from a tag, attributes and a body, or comes
 * from save. Most loads go into an object that already holds the version 9.9.9.999999, so a test
 * can tell a value that was replaced from one that was left alone. Loading and saving go through
 * helpers of the fixture's base class.
 */
#include <opc/qxservices/CorePropertiesExtensionSerializer.h>

#include <opc/model/Exceptions.h>
#include <opc/qxservices/CoreProperties.h>

#include <qxtest/Expect.h>

#include "coreproperties/CorePropertiesTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace opc {
namespace qxservices {
namespace {

using opc::model::InvalidPartContent;
using testing::outline;
using testing::toBytes;
using testing::toText;
using testing::utf8;

const std::string kNs = utf8(CorePropertiesExtensionSerializer::NAMESPACE);
const char kRootMessage[] = "The expected extended core properties root element is not present";
// A valid version that differs from the preset 9.9.9.999999, so the two cannot be mistaken for
// each other.
const std::string kVersion = "<keldarVersion>1.2.3.456789</keldarVersion>";

// The attributes are put straight behind the tag name, so a non-empty value has to bring its own
// leading space or it would run into the name.
std::string xml(const std::string& rootTag, const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\"?><" + rootTag + attributes + ">" + body + "</" + rootTag + ">";
}

class CorePropertiesExtensionSerializerTest : public testing::PartSerializerTest<CorePropertiesExtensionSerializer> {
protected:
    // Sets nothing but the version. The setter throws on a malformed one, so callers have to pass
    // a valid text.
    static CoreProperties withVersion(const char16_t* version) {
        CoreProperties properties;
        properties.setKELDARVersion(version);
        return properties;
    }
};

// Compares with literal strings, because the other tests take the namespace from the constant and
// would follow a change to it without failing.
TEST(CorePropertiesExtensionSerializerConstants, NamesAndNamespace) {
    EXPECT_EQ(kNs, "http://schemas.quillex.com/package/2014/corePropertiesExtension");
    EXPECT_EQ(utf8(CorePropertiesExtensionSerializer::COREPROPERTIES), "qxcoreProperties");
    EXPECT_EQ(utf8(CorePropertiesExtensionSerializer::KELDARVERSION), "keldarVersion");
}

TEST_F(CorePropertiesExtensionSerializerTest, UnprefixedRootIsAcceptedInAnyNamespace) {
    const struct {
        const char* name;
        std::string attributes;
    } cases[] = {
        {"own namespace", " xmlns=\"" + kNs + "\""},
        {"core-properties namespace", " xmlns=\"http://schemas.quillex.com/package/2012/coreProperties\""},
        {"other namespace", " xmlns=\"urn:other\""},
        {"no namespace", ""},
        {"attributes and other children", " xmlns=\"" + kNs + "\" a=\"1\" xmlns:o=\"urn:o\" o:b=\"2\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The preset must be overwritten, which proves that the element was really read.
        CoreProperties properties = withVersion(u"9.9.9.999999");
        // Unknown elements stand before and after the version to show that load passes over both.
        load(xml("qxcoreProperties", row.attributes, "<other>x</other>" + kVersion + "<more/>"), properties);
        EXPECT_EQ(properties.getKELDARVersion(), std::u16string(u"1.2.3.456789"));
    }
}

// The root is compared by its full tag name, so a prefix, another name or another letter case
// fails, even where the namespace is the right one.
TEST_F(CorePropertiesExtensionSerializerTest, PrefixedOrOtherRootIsRefused) {
    const struct {
        const char* name;
        std::string rootTag, attributes;
    } cases[] = {
        {"prefix bound to the namespace", "x:qxcoreProperties", " xmlns:x=\"" + kNs + "\""},
        {"prefix bound elsewhere", "x:qxcoreProperties", " xmlns:x=\"urn:other\""},
        {"other name", "coreProperties", " xmlns=\"" + kNs + "\""},
        {"other letter case", "QXcoreProperties", " xmlns=\"" + kNs + "\""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Runs each row with and without an earlier version: an unset one must stay unset, and a
        // set one must keep its value.
        for (const bool versionSet : {false, true}) {
            CoreProperties properties;
            if (versionSet) properties.setKELDARVersion(u"9.9.9.999999");
            const auto expected = properties.getKELDARVersion();
            EXPECT_THROW_MESSAGE(load(xml(row.rootTag, row.attributes, kVersion), properties), InvalidPartContent,
                                 kRootMessage);
            EXPECT_EQ(properties.getKELDARVersion(), expected);
        }
    }
}

TEST_F(CorePropertiesExtensionSerializerTest, MalformedStreamIsRefusedAndChangesNothing) {
    // The last text is cut after 40 characters: 21 of the XML declaration, 18 of the root tag and
    // the opening bracket of the version element. The document thus ends in the middle of a tag.
    for (const std::string& text : {std::string(), std::string("not XML"),
                                   xml("qxcoreProperties", "", kVersion).substr(0, 40)}) {
        SCOPED_TRACE(text);
        // The reader's own message, passed on unchanged.
        const std::string message = testing::readerMessage(text, nullptr);
        // An empty message would mean that the reader took the text, and the comparison below
        // would then prove nothing.
        ASSERT_FALSE(message.empty()) << "the reader accepts the document";
        CoreProperties properties = withVersion(u"9.9.9.999999");
        EXPECT_THROW_MESSAGE(load(text, properties), InvalidPartContent, message);
        EXPECT_EQ(properties.getKELDARVersion(), std::u16string(u"9.9.9.999999"));
    }
}

TEST_F(CorePropertiesExtensionSerializerTest, MissingVersionLeavesTheVersionAsItWas) {
    CoreProperties unset;
    // The text is a valid version but its element has another name, so the name alone decides what
    // is read.
    load(xml("qxcoreProperties", "", "<other>1.2.3.456789</other>"), unset);
    EXPECT_FALSE(unset.getKELDARVersion());
    CoreProperties set = withVersion(u"9.9.9.999999");
    load(xml("qxcoreProperties", "", ""), set);
    EXPECT_EQ(set.getKELDARVersion(), std::u16string(u"9.9.9.999999"));
}

TEST_F(CorePropertiesExtensionSerializerTest, MalformedVersionIsRefusedWithTheSetterMessage) {
    // The three bodies have too few digits in the last group, a leading space and no text. The
    // second shows that the text is not trimmed before it reaches the setter.
    for (const std::string& body : {std::string("<keldarVersion>1.2.3.4567</keldarVersion>"),
                                   std::string("<keldarVersion> 1.2.3.456789</keldarVersion>"),
                                   std::string("<keldarVersion/>")}) {
        SCOPED_TRACE(body);
        CoreProperties properties = withVersion(u"9.9.9.999999");
        // The caller sees InvalidPartContent, though the wording is that of
        // CoreProperties::setKELDARVersion.
        EXPECT_THROW_MESSAGE(load(xml("qxcoreProperties", " xmlns=\"" + kNs + "\"", body), properties),
                             InvalidPartContent,
                             "KELDAR version must have the format: <digit>.<digit>.<digit>.<6 or more digits>");
        EXPECT_EQ(properties.getKELDARVersion(), std::u16string(u"9.9.9.999999"));
    }
}

TEST_F(CorePropertiesExtensionSerializerTest, SaveWritesTheVersionOnlyWhenSet) {
    const std::string root = "{" + kNs + "}qxcoreProperties standalone";
    // All three required values are set here, to show that none of them goes into this part.
    CoreProperties properties(u"application/vnd.quillex.keldar.code", u"Code", u"R2047b");
    EXPECT_EQ(outline(save(properties)), root);
    properties.setKELDARVersion(u"1.2.3.456789");
    EXPECT_EQ(outline(save(properties)), root + "\n{" + kNs + "}keldarVersion=1.2.3.456789");
}

TEST_F(CorePropertiesExtensionSerializerTest, SavedDocumentLoadsBack) {
    // Saving an object without a version writes no element, so loading the result must leave the
    // preset alone.
    CoreProperties unsetTarget = withVersion(u"9.9.9.999999");
    load(save(CoreProperties()), unsetTarget);
    EXPECT_EQ(unsetTarget.getKELDARVersion(), std::u16string(u"9.9.9.999999"));

    // Seven digits in the last group, one more than the least allowed, must come back uncut.
    const std::string written = save(withVersion(u"1.2.3.4567890"));
    // The same text is loaded twice, each time into a new object, so the second load must give
    // what the first gave.
    for (int round = 0; round < 2; ++round) {
        CoreProperties read;
        load(written, read);
        EXPECT_EQ(read.getKELDARVersion(), std::u16string(u"1.2.3.4567890"));
    }
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
