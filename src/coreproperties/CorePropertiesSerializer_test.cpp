/*
 * Checks loading and saving of the core properties part from both ends. Small string builders
 * assemble documents, which the fixture's load and save pass through the serializer, and the
 * results are compared with a known starting value. Two kinds of refusal are kept apart: a
 * document that fails the schema leaves the target unchanged, while a value refused by a setter
 * leaves the values read before it in place. The last tests cover writer errors, round trips and,
 * where xmllint is installed, an independent check of the schema.
 */
#include <opc/qxservices/CorePropertiesSerializer.h>

#include <opc/model/Exceptions.h>
#include <opc/qxservices/CoreProperties.h>

#include <qxtest/Expect.h>

#include "coreproperties/CorePropertiesTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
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

const std::string kNs = utf8(CorePropertiesSerializer::NAMESPACE);

// The default declares the expected namespace on the root, and the unprefixed children inherit it.
// Passing other attributes replaces that declaration, so a caller that wants to add one must
// repeat xmlns, as the case with an extra root attribute does.
std::string document(const std::string& body, const std::string& rootAttributes = "xmlns=\"" + kNs + "\"") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><qxcoreProperties " + rootAttributes + ">" + body +
           "</qxcoreProperties>";
}

// The text goes in unescaped, which lets a case place markup such as a nested element inside a
// value.
std::string element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

std::string threeElements(const std::string& contentType, const std::string& friendlyName,
                          const std::string& release) {
    return element("contentType", contentType) + element("contentTypeFriendlyName", friendlyName) +
           element("keldarRelease", release);
}

// Satisfies both the schema and the setters, so each faulty document below can differ from it in
// one respect.
const std::string kGood = threeElements("application/vnd.quillex.keldar.code", "Code", "R2047b");

// A value whose every field differs from what any document below holds, so that a change
// of any field shows.
CoreProperties before() {
    CoreProperties properties(u"application/vnd.quillex.before.value", u"Before", u"R2000a");
    properties.setKELDARVersion(u"9.9.9.999999");
    properties.setTitle(u"title before");
    properties.setCreatedTime(boost::posix_time::time_from_string("2001-01-01 01:01:01"));
    return properties;
}

// Compares the version and the package properties as well as the three loaded fields, so that a
// stray write to a field the part does not carry is noticed too.
void expectSame(const CoreProperties& actual, const CoreProperties& expected) {
    EXPECT_EQ(actual.getContentType(), expected.getContentType());
    EXPECT_EQ(actual.getContentTypeFriendlyName(), expected.getContentTypeFriendlyName());
    EXPECT_EQ(actual.getKELDARRelease(), expected.getKELDARRelease());
    EXPECT_EQ(actual.getKELDARVersion(), expected.getKELDARVersion());
    EXPECT_EQ(actual.opcProps(), expected.opcProps());
}

using CorePropertiesSerializerTest = testing::PartSerializerTest<CorePropertiesSerializer>;

TEST(CorePropertiesSerializerConstants, NamesAndNamespace) {
    EXPECT_EQ(kNs, "http://schemas.quillex.com/package/2012/coreProperties");
    EXPECT_EQ(utf8(CorePropertiesSerializer::COREPROPERTIES), "qxcoreProperties");
    EXPECT_EQ(utf8(CorePropertiesSerializer::CONTENTTYPE), "contentType");
    EXPECT_EQ(utf8(CorePropertiesSerializer::CONTENTTYPEFRIENDLYNAME), "contentTypeFriendlyName");
    EXPECT_EQ(utf8(CorePropertiesSerializer::KELDARRELEASE), "keldarRelease");
}

// The schema is joined from many literals, so a stray space or line break at a seam would show up
// between two tags. These searches look for such seams.
TEST(CorePropertiesSerializerConstants, SchemaIsOneLineWithTheNamespaceAsTarget) {
    const std::string schema = CorePropertiesSerializer::SCHEMA;
    EXPECT_EQ(schema.find('\n'), std::string::npos);
    EXPECT_EQ(schema.find("> "), std::string::npos);
    EXPECT_EQ(schema.find(" <"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // schema begins with this text.
    EXPECT_EQ(schema.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><xsd:schema ", 0), 0u);
    EXPECT_NE(schema.find(" xmlns=\"" + kNs + "\" targetNamespace=\"" + kNs + "\" "), std::string::npos);
}

TEST_F(CorePropertiesSerializerTest, ValidDocumentLoadsThroughTheSetters) {
    CoreProperties properties = before();
    load(document(kGood), properties);
    EXPECT_EQ(properties.getContentType(), u"application/vnd.quillex.keldar.code");
    EXPECT_EQ(properties.getContentTypeFriendlyName(), u"Code");
    EXPECT_EQ(properties.getKELDARRelease(), u"R2047b");
    // Nothing else of the value is touched.
    EXPECT_EQ(properties.getKELDARVersion(), before().getKELDARVersion());
    EXPECT_EQ(properties.opcProps(), before().opcProps());
}

// Runs with the version both unset and set: the element must neither fill an empty field nor
// overwrite a present one. The release is checked as well, to show that the load really took
// place.
TEST_F(CorePropertiesSerializerTest, VersionElementIsAllowedButNeverRead) {
    for (const bool versionSet : {false, true}) {
        SCOPED_TRACE(versionSet ? "version set" : "version unset");
        CoreProperties properties;
        if (versionSet) properties.setKELDARVersion(u"9.9.9.999999");
        const auto expected = properties.getKELDARVersion();
        load(document(kGood + element("keldarVersion", "1.2.3.456789")), properties);
        EXPECT_EQ(properties.getKELDARVersion(), expected);
        EXPECT_EQ(properties.getKELDARRelease(), u"R2047b");
    }
}

TEST_F(CorePropertiesSerializerTest, DocumentsTheSchemaRefusesChangeNothing) {
    // Each row breaks one rule. The truncated one keeps 120 characters: 38 for the declaration, 81
    // for the root's start tag and then a single opening bracket of the first child. In the last
    // row only the root carries the prefix, so its children are in no namespace, which the
    // schema's qualified element form refuses.
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"empty stream", ""},
        {"not XML", "this is not XML"},
        {"truncated", document(kGood).substr(0, 120)},
        {"other root name",
         "<coreProperties xmlns=\"" + kNs + "\">" + kGood + "</coreProperties>"},
        {"other namespace", document(kGood, "xmlns=\"urn:other\"")},
        {"no namespace", document(kGood, "")},
        {"friendly name missing",
         document(element("contentType", "application/vnd.quillex.keldar.code") + element("keldarRelease", "R2047b"))},
        {"content type repeated", document(element("contentType", "application/vnd.quillex.keldar.code") + kGood)},
        {"out of order",
         document(element("contentTypeFriendlyName", "Code") + element("contentType", "application/vnd.quillex.keldar.code") +
                  element("keldarRelease", "R2047b"))},
        {"version repeated",
         document(kGood + element("keldarVersion", "1.2.3.456789") + element("keldarVersion", "1.2.3.456789"))},
        {"unknown element", document(kGood + element("extra", "x"))},
        {"attribute on the root", document(kGood, "xmlns=\"" + kNs + "\" extra=\"x\"")},
        {"element inside a value",
         document(threeElements("<b>application/vnd.quillex.keldar.code</b>", "Code", "R2047b"))},
        {"children unqualified",
         "<q:qxcoreProperties xmlns:q=\"" + kNs + "\">" + kGood + "</q:qxcoreProperties>"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The reader's own message, passed on unchanged.
        const std::string message = testing::readerMessage(row.xml, CorePropertiesSerializer::SCHEMA);
        // An empty message means the reader found no fault, so the row would test nothing. The
        // assertion ends the whole test, and later rows do not run.
        ASSERT_FALSE(message.empty()) << "the reader accepts the document";
        CoreProperties properties = before();
        EXPECT_THROW_MESSAGE(load(row.xml, properties), InvalidPartContent, message);
        // Validation finishes before the first setter is called, so even a fault at the end of the
        // document, such as the unknown element, leaves every compared field as it was.
        expectSame(properties, before());
    }
}

TEST_F(CorePropertiesSerializerTest, RefusedValueKeepsTheValuesReadBeforeIt) {
    const CoreProperties old = before();
    // All these bodies pass the schema, because xsd:string accepts empty text and keeps leading
    // spaces; the refusal comes from a setter. The expected fields follow the reading order:
    // content type, friendly name, release. For R2047, which lacks its final letter, the first two
    // already hold the new values, while for the empty row the first setter stops the load and
    // nothing changes.
    const struct {
        const char* name;
        std::string body;
        const char* message;
        std::u16string contentType, friendlyName;
    } cases[] = {
        {"content type", threeElements("application/vnd.quillex.package.coreProperties+xml", "Code", "R2047b"),
         "Content type must have the format: application/vnd.quillex.<product>.<package-type>",
         old.getContentType(), old.getContentTypeFriendlyName()},
        {"empty content type", threeElements("", "", ""),
         "Content type must have the format: application/vnd.quillex.<product>.<package-type>",
         old.getContentType(), old.getContentTypeFriendlyName()},
        {"friendly name", threeElements("application/vnd.quillex.keldar.code", " Code", "R2047b"),
         "Content type friendly name must be a non-empty string", u"application/vnd.quillex.keldar.code",
         old.getContentTypeFriendlyName()},
        {"release", threeElements("application/vnd.quillex.keldar.code", "Code", "R2047"),
         "KELDAR release must have the format: R<four-digit-year>(a|b)", u"application/vnd.quillex.keldar.code",
         u"Code"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        CoreProperties properties = before();
        EXPECT_THROW_MESSAGE(load(document(row.body), properties), InvalidPartContent, row.message);
        EXPECT_EQ(properties.getContentType(), row.contentType);
        EXPECT_EQ(properties.getContentTypeFriendlyName(), row.friendlyName);
        // The release is read last and no row gets a valid one stored, so the old value must
        // remain in each case.
        EXPECT_EQ(properties.getKELDARRelease(), old.getKELDARRelease());
        EXPECT_EQ(properties.getKELDARVersion(), old.getKELDARVersion());
    }
}

TEST_F(CorePropertiesSerializerTest, SaveWritesRootAndThreeQualifiedElements) {
    // The version and title are set only to show that they stay out of the output. The friendly
    // name holds markup characters, which must come back as plain text once the saved XML is
    // parsed.
    CoreProperties properties(u"application/vnd.quillex.keldar.code", u"Code & <more>", u"R2047b");
    properties.setKELDARVersion(u"1.2.3.456789");
    properties.setTitle(u"not written");
    const std::string ns = "{" + kNs + "}";
    EXPECT_EQ(outline(save(properties)), ns + "qxcoreProperties standalone\n" + ns +
                                             "contentType=application/vnd.quillex.keldar.code\n" + ns +
                                             "contentTypeFriendlyName=Code & <more>\n" + ns + "keldarRelease=R2047b");
    // Saving does not refuse a default value: it writes three empty elements. Loading such a part
    // back would fail, since the content type setter rejects empty text.
    EXPECT_EQ(outline(save(CoreProperties())), ns + "qxcoreProperties standalone\n" + ns + "contentType=\n" + ns +
                                                   "contentTypeFriendlyName=\n" + ns + "keldarRelease=");
}

TEST_F(CorePropertiesSerializerTest, WriterFailureIsReportedWithTheWritersMessage) {
    // The friendly name check allows control characters, which XML 1.0 cannot carry.
    const std::u16string name = u"bell\u0007";
    std::string message;
    {
        const opc::model::XercesHelper::DocumentPtr document = opc::model::XercesHelper::createDocument();
        opc::model::XercesHelper::setElementText(
            *opc::model::XercesHelper::appendElementNS(*document, CorePropertiesSerializer::NAMESPACE, u"x"), name);
        opc::ByteArray bytes;
        opc::ByteArrayOutAdaptor out(bytes);
        // Drives the writer directly with the same character to learn its message, so that the
        // expectation below does not depend on the wording of the library.
        try {
            opc::model::XercesHelper::writeDocumentToStream(*opc::model::XercesHelper::createWriter(), *document, out);
        } catch (const opc::model::InvalidXMLDocument& e) {
            message = e.what();
        }
    }
    ASSERT_FALSE(message.empty()) << "the writer accepts the character";
    // Built outside the expectation, so the constructor must accept the control character and the
    // failure can come only from save.
    const CoreProperties properties(u"application/vnd.quillex.keldar.code", name, u"R2047b");
    // The writer's InvalidXMLDocument must reach the caller as InvalidPartContent with the text
    // unchanged.
    EXPECT_THROW_MESSAGE(save(properties), InvalidPartContent, message);
}

TEST_F(CorePropertiesSerializerTest, SavedValuesLoadBackAndRepeatedLoadsWork) {
    // The second value covers a content type with a quoted parameter containing a space, and a
    // friendly name with markup, accented and CJK characters and one beyond U+FFFF, which takes
    // two UTF-16 units.
    const CoreProperties cases[] = {
        CoreProperties(u"application/vnd.quillex.keldar.code", u"Code", u"R2047b"),
        CoreProperties(u"application/vnd.quillex.keldar.code;version=\"1 2\"", u"Donn\u00e9es <&> \u65e5\u672c \U0001F600",
                       u"R1999a"),
    };
    for (const CoreProperties& written : cases) {
        SCOPED_TRACE(utf8(written.getContentType().c_str()));
        const std::string xml = save(written);
        // The second round loads the same text again, to show that an earlier load does not
        // disturb the next. Each round starts from before(), whose fields differ from the written
        // ones, so a value that was never loaded cannot pass.
        for (int round = 0; round < 2; ++round) {
            CoreProperties read = before();
            load(xml, read);
            EXPECT_EQ(read.getContentType(), written.getContentType());
            EXPECT_EQ(read.getContentTypeFriendlyName(), written.getContentTypeFriendlyName());
            EXPECT_EQ(read.getKELDARRelease(), written.getKELDARRelease());
        }
    }
}

TEST_F(CorePropertiesSerializerTest, SavedDocumentsValidateWithXmllint) {
    if (!testing::haveXmllint()) GTEST_SKIP() << "xmllint is not installed";
    const std::string schema = CorePropertiesSerializer::SCHEMA;
    // The validator must see a fault, or its agreement below proves nothing.
    ASSERT_FALSE(testing::validatesWithXmllint(
        schema, document(element("contentType", "x") + element("keldarRelease", "R2047b"))));
    // The counterpart of the check above: a validator that refused everything would pass that one
    // but fail here. It also covers the optional version element, which save never writes.
    ASSERT_TRUE(testing::validatesWithXmllint(schema, document(kGood + element("keldarVersion", "1.2.3.456789"))));

    CoreProperties full(u"application/vnd.quillex.keldar.code; a=b", u"Donn\u00e9es <&>\"' \U0001F600", u"R2047b");
    full.setKELDARVersion(u"1.2.3.456789");
    // The default value gives empty elements, which the schema allows although the setters would
    // not. The full one adds quotes to the markup characters.
    const CoreProperties cases[] = {CoreProperties(), full};
    for (const CoreProperties& properties : cases) {
        const std::string xml = save(properties);
        // Prints the whole saved document if validation fails, since the validator's answer alone
        // is only true or false.
        SCOPED_TRACE(xml);
        EXPECT_TRUE(testing::validatesWithXmllint(schema, xml));
    }
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
