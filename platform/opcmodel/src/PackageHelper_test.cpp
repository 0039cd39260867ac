/*
 * Checks how PackageHelper reads and writes a package's core properties, using packages in a
 * temporary folder. Tests either let the helper write the part or plant one by hand with
 * addCorePart and coreXml, then compare what getCoreProperties returns or what contentOf finds in
 * the raw part. Some go through reopen, so the comparison covers the saved file; others look at
 * the package before any save. Failing input is covered too: the helper must throw
 * InvalidPartContent and, when writing, leave the package unchanged.
 */
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PackageHelper.h>

#include <opc/StreamHelper.h>
#include <opc/Text.h>

#include <qxtest/Expect.h>
#include <qxtest/TempDir.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace opc {
namespace model {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The helper finds the part through a relationship of this type and not by its name, so tests may
// place the part anywhere.
const std::u16string kCoreType = u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const std::u16string kCoreContentType = u"application/vnd.openxmlformats-package.core-properties+xml";
const StandardPartInfo kDeflate(CompressionType::Deflate, 0);

// Gives the part's bytes as they stand now, including content written but not yet saved.
std::string contentOf(Package& package, const std::u16string& name) {
    opc::InputStream& in = package.getPart(PartName(name)).getInputStream();
    // The stream belongs to the part and keeps its position between calls; without the reset a
    // second read of the same part would continue where the first one stopped.
    in.reset();
    std::ostringstream out;
    opc::StreamHelper::copyStreamToStream(in, out);
    return out.str();
}

/// A package whose core-properties part, related from the package, holds xml.
void addCorePart(Package& package, const std::string& xml, const std::u16string& name = u"/docProps/core.xml") {
    // The leading slash of name is cut for the relationship target, so "/docProps/core.xml"
    // becomes "docProps/core.xml", relative to the package root.
    Part part = package.createPart(PartName(name), ContentType(kCoreContentType), kDeflate);
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    package.createInternalRelationship(kCoreType, URI(name.substr(1)), u"");
}

// Wraps body in a root that declares the cp, dc, dcterms and xsi prefixes, so a test case has to
// spell out only the elements it is about.
std::string coreXml(const std::string& body) {
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>"
           "<cp:coreProperties xmlns:cp='http://schemas.openxmlformats.org/package/2006/metadata/core-properties'"
           " xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:dcterms='http://purl.org/dc/terms/'"
           " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>" +
           body + "</cp:coreProperties>";
}

// An absent value turns into a visible text, so a failed comparison prints something useful and an
// empty optional is never dereferenced.
std::u16string valueOf(const CoreProperties::OptionalString& value) { return value ? *value : u"(absent)"; }

// Sets values chosen to be hard to carry: a title with a non-ASCII letter and markup characters, a
// line break in the description, and fractions of a second. The fractions stop at milliseconds,
// because finer digits would be cut on writing and the round trip would no longer compare equal.
CoreProperties allProperties() {
    CoreProperties p;
    p.setTitle(u"T\u00eftle <&>");
    p.setSubject(u"Subject");
    p.setCreator(u"Creator");
    p.setKeywords({{u"", u"one, two"}});
    p.setDescription(u"Line one\nline two");
    p.setLastModifiedBy(u"Modifier");
    p.setRevision(u"7");
    p.setLastPrinted(time_from_string("2001-02-03 04:05:06"));
    p.setCreated(time_from_string("2010-06-07 08:09:10.123"));
    p.setModified(time_from_string("2011-12-13 14:15:16.5"));
    p.setCategory(u"Category");
    p.setIdentifier(u"urn:uuid:1234");
    p.setContentStatus(u"Draft");
    p.setLanguage(u"en-GB");
    p.setVersion(u"1.0");
    return p;
}

// Gives each test its own folder and one package path in it; tests that loop over cases create a
// new package at that same path every time.
class PackageHelperTest : public ::testing::Test {
protected:
    // Takes ownership so that the old package is destroyed before the file is opened again. What
    // the caller then reads can come only from the saved file, not from content still held in
    // memory.
    std::unique_ptr<Package> reopen(std::unique_ptr<Package> package) {
        package->save();
        package.reset();
        return Package::open(path_);
    }

    // Must stay declared before path_, whose initializer calls it; members are initialized in the
    // order of their declaration.
    qxtest::TempDir dir_;
    std::string path_ = dir_.file("p.zip");
};

TEST_F(PackageHelperTest, PropertiesRoundTripThroughTheStandardPart) {
    // No keywords and one empty keyword are separate cases, since the first must come back as an
    // empty list and the second as a list of one. The last case mixes languages with a keyword
    // that has none, and its order must survive.
    const CoreProperties::Keywords keywordCases[] = {
        {},
        {{u"", u"one, two"}},
        {{u"", u""}},
        {{u"en-US", u"colour"}},
        {{u"en", u"a"}, {u"", u"b"}, {u"de", u"c"}},
    };
    for (const auto& keywords : keywordCases) {
        SCOPED_TRACE(keywords.size());
        CoreProperties written = allProperties();
        written.setKeywords(keywords);
        // From the second case on, a saved file from the case before is already at this path;
        // create starts an empty package regardless.
        auto package = Package::create(path_);
        PackageHelper::createOrUpdateCoreProperties(*package, written);
        package = reopen(std::move(package));
        EXPECT_TRUE(PackageHelper::getCoreProperties(*package) == written);
    }
    // Nothing set: an empty part, read back as nothing set.
    auto package = Package::create(path_);
    PackageHelper::createOrUpdateCoreProperties(*package, CoreProperties());
    package = reopen(std::move(package));
    // Properties that were never set must come back unset, not as empty strings.
    EXPECT_TRUE(PackageHelper::getCoreProperties(*package) == CoreProperties());
}

TEST_F(PackageHelperTest, WritesTheStandardPartRelationshipAndMarkup) {
    auto package = Package::create(path_);
    CoreProperties properties = allProperties();
    // The package has no core properties yet, so this call creates the relationship and the given
    // id must be used for it.
    PackageHelper::createOrUpdateCorePropertiesWithCustomRelationshipID(*package, properties, u"coreId");
    package = reopen(std::move(package));

    const auto relationships = package->getRelationshipsByType(kCoreType);
    // An assertion rather than an expectation, because the lines below index the first element.
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_EQ(relationships[0].getID(), u"coreId");
    EXPECT_EQ(relationships[0].getTargetURI().toString(), u"/docProps/core.xml");
    EXPECT_EQ(package->getPart(PartName(u"/docProps/core.xml")).getContentType(), ContentType(kCoreContentType));

    const std::string xml = contentOf(*package, u"/docProps/core.xml");
    // Fragments to be found anywhere in the part, so their order is not fixed. The title's
    // \xc3\xaf is U+00EF in UTF-8. Only the two dcterms times carry an xsi:type, and the half
    // second held as .5 is written with three digits as .500.
    const std::string expected[] = {
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\"",
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"",
        "xmlns:dcterms=\"http://purl.org/dc/terms/\"",
        "<dc:title>T\xc3\xaftle &lt;&amp;&gt;</dc:title>",
        "<cp:keywords>one, two</cp:keywords>",
        "<cp:lastPrinted>2001-02-03T04:05:06Z</cp:lastPrinted>",
        "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2010-06-07T08:09:10.123Z</dcterms:created>",
        "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2011-12-13T14:15:16.500Z</dcterms:modified>",
        "<cp:version>1.0</cp:version>",
    };
    for (const auto& text : expected) EXPECT_NE(xml.find(text), std::string::npos) << text << "\n" << xml;

    // One keyword without a language was written as plain text above. As soon as there are several
    // or one has a language, each becomes a cp:value, with xml:lang only where a language is set.
    properties.setKeywords({{u"en", u"a"}, {u"", u"b"}});
    PackageHelper::createOrUpdateCoreProperties(*package, properties);
    // Read without saving first, so this sees the rewritten content of a part that was loaded from
    // the file.
    const std::string keywords = contentOf(*package, u"/docProps/core.xml");
    EXPECT_NE(keywords.find("<cp:keywords><cp:value xml:lang=\"en\">a</cp:value><cp:value>b</cp:value></cp:keywords>"),
              std::string::npos)
        << keywords;
}

TEST_F(PackageHelperTest, TimesAreWrittenToTheMillisecondCut) {
    // Readers that take the fraction's digits as milliseconds must read the time we hold, to
    // the millisecond; finer digits are cut, so the second never changes.
    const struct {
        const char* time;
        const char* text;
        const char* readBack;
    } cases[] = {
        {"2019-01-02 03:04:05.123456", "2019-01-02T03:04:05.123Z", "2019-01-02 03:04:05.123"},
        {"2019-01-02 03:04:05.999999", "2019-01-02T03:04:05.999Z", "2019-01-02 03:04:05.999"},
        {"2019-12-31 23:59:59.999999", "2019-12-31T23:59:59.999Z", "2019-12-31 23:59:59.999"},
        {"2019-01-02 03:04:05.1", "2019-01-02T03:04:05.100Z", "2019-01-02 03:04:05.1"},
        {"2019-01-02 03:04:05.001", "2019-01-02T03:04:05.001Z", "2019-01-02 03:04:05.001"},
        {"2019-01-02 03:04:05.000999", "2019-01-02T03:04:05Z", "2019-01-02 03:04:05"},
        {"2019-01-02 03:04:05", "2019-01-02T03:04:05Z", "2019-01-02 03:04:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        CoreProperties properties;
        properties.setLastPrinted(time_from_string(c.time));
        // Set alongside lastPrinted because the two are written as different elements, one with an
        // xsi:type and one without, and both must cut the fraction alike.
        properties.setCreated(time_from_string(c.time));
        auto package = Package::create(path_);
        PackageHelper::createOrUpdateCoreProperties(*package, properties);
        const std::string xml = contentOf(*package, u"/docProps/core.xml");
        EXPECT_NE(xml.find(std::string("<cp:lastPrinted>") + c.text + "</cp:lastPrinted>"), std::string::npos) << xml;
        EXPECT_NE(xml.find(std::string("<dcterms:created xsi:type=\"dcterms:W3CDTF\">") + c.text + "</dcterms:created>"),
                  std::string::npos)
            << xml;
        const CoreProperties read = PackageHelper::getCoreProperties(*package);
        // A missing value becomes a default ptime, which is not a date, so the comparison fails
        // cleanly instead of dereferencing an empty optional.
        EXPECT_EQ(read.getLastPrinted().value_or(ptime()), time_from_string(c.readBack));
        EXPECT_EQ(read.getCreated().value_or(ptime()), time_from_string(c.readBack));
    }
}

// The existing relationship decides which part is rewritten, here /meta/props.xml, and the usual
// name must not appear beside it.
TEST_F(PackageHelperTest, UpdateRewritesThePartTheRelationshipNames) {
    auto package = Package::create(path_);
    addCorePart(*package, coreXml("<dc:title>old</dc:title><dc:creator>someone</dc:creator>"), u"/meta/props.xml");
    CoreProperties properties;
    properties.setTitle(u"new");
    // The id counts only when a relationship has to be created. One exists already, so it keeps
    // its own id.
    PackageHelper::createOrUpdateCorePropertiesWithCustomRelationshipID(*package, properties, u"unused");
    package = reopen(std::move(package));

    EXPECT_FALSE(package->hasPart(PartName(u"/docProps/core.xml")));
    const auto relationships = package->getRelationshipsByType(kCoreType);
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_NE(relationships[0].getID(), u"unused");
    const CoreProperties read = PackageHelper::getCoreProperties(*package);
    EXPECT_EQ(valueOf(read.getTitle()), u"new");
    // An update replaces the whole part and does not merge: the old creator is gone because the
    // new properties do not set one.
    EXPECT_FALSE(read.getCreator());
}

// A part that merely has the usual name, with no core properties relationship to it, belongs to
// someone else. The helper must pick the next free name, core1.xml, and point the new relationship
// there.
TEST_F(PackageHelperTest, UsualNameHeldByAnotherPartIsLeftAlone) {
    auto package = Package::create(path_);
    Part other = package->createPart(PartName(u"/docProps/core.xml"), ContentType(u"text/plain"), kDeflate);
    other.getOutputStream().write(reinterpret_cast<const std::uint8_t*>("keep"), 4);
    CoreProperties properties;
    properties.setTitle(u"t");
    PackageHelper::createOrUpdateCoreProperties(*package, properties);
    package = reopen(std::move(package));
    EXPECT_EQ(contentOf(*package, u"/docProps/core.xml"), "keep");
    EXPECT_EQ(package->getRelationshipsByType(kCoreType).at(0).getTargetURI().toString(), u"/docProps/core1.xml");
    EXPECT_EQ(valueOf(PackageHelper::getCoreProperties(*package).getTitle()), u"t");
}

// Whether the related part may be rewritten depends on what it contains, not on its content type:
// the third case is declared as application/xml and is still updated, because its root is that of
// core properties.
TEST_F(PackageHelperTest, RelationshipToAnotherKindOfPartIsNotWrittenOver) {
    CoreProperties properties;
    properties.setTitle(u"new");
    const struct {
        const char* name;
        std::string content;
        const char* contentType;
        bool updated;
    } cases[] = {
        {"other content", "<w:document xmlns:w='urn:w'/>", "application/xml", false},
        {"binary content", "\x89PNG", "image/png", false},
        {"core properties under a general type", coreXml("<dc:title>old</dc:title>"), "application/xml", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto package = Package::create(path_);
        Part part = package->createPart(PartName(u"/word/document.xml"), ContentType(opc::toString(c.contentType, false)),
                                        kDeflate);
        part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
        package->createInternalRelationship(kCoreType, URI(u"word/document.xml"), u"");
        if (c.updated) {
            PackageHelper::createOrUpdateCoreProperties(*package, properties);
            EXPECT_EQ(valueOf(PackageHelper::getCoreProperties(*package).getTitle()), u"new");
        } else {
            EXPECT_THROW_MESSAGE(PackageHelper::createOrUpdateCoreProperties(*package, properties), InvalidPartContent,
                                 std::string("The core properties relationship names the part /word/document.xml of "
                                             "content type ") +
                                     c.contentType + ", which holds no core properties");
            // The refusal has to come before the part's output stream is used, since the first
            // write discards the old content.
            EXPECT_EQ(contentOf(*package, u"/word/document.xml"), c.content);
        }
        // Neither outcome may add a second relationship of this type.
        EXPECT_EQ(package->getRelationshipsByType(kCoreType).size(), 1u);
    }
}

// Each value holds something XML 1.0 cannot represent. The helper has to find that out before it
// changes anything, so a failed call costs neither existing content nor a half-made part.
TEST_F(PackageHelperTest, UnwritableValueLeavesThePackageAsItWas) {
    const std::string original = coreXml("<dc:title>kept</dc:title>");
    // The strings with a NUL are built with an explicit length, since a constructor given only the
    // pointer would stop at the NUL: "cut", the NUL and "here" make 8 units. U+DC00 is the second
    // half of a surrogate pair and invalid alone.
    const struct {
        const char* name;
        CoreProperties properties;
    } cases[] = {
        {"NUL in a text", [] { CoreProperties p; p.setTitle(std::u16string(u"cut\0here", 8)); return p; }()},
        {"NUL in a keyword language",
         [] { CoreProperties p; p.setKeywords({{std::u16string(u"en\0x", 4), u"k"}}); return p; }()},
        {"control character", [] { CoreProperties p; p.setSubject(u"bell\u0007"); return p; }()},
        {"lone surrogate", [] { CoreProperties p; p.setCreator(std::u16string(1, char16_t(0xDC00))); return p; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An existing part keeps its content.
        auto package = Package::create(path_);
        addCorePart(*package, original);
        EXPECT_THROW(PackageHelper::createOrUpdateCoreProperties(*package, c.properties), InvalidPartContent);
        EXPECT_EQ(contentOf(*package, u"/docProps/core.xml"), original);
        // The old part must also still be readable, not just equal in bytes.
        EXPECT_EQ(valueOf(PackageHelper::getCoreProperties(*package).getTitle()), u"kept");

        // A package without one gets neither part nor relationship.
        package = Package::create(path_);
        EXPECT_THROW(PackageHelper::createOrUpdateCoreProperties(*package, c.properties), InvalidPartContent);
        EXPECT_FALSE(package->hasPart(PartName(u"/docProps/core.xml")));
        EXPECT_TRUE(package->getRelationshipsByType(kCoreType).empty());
    }
}

TEST_F(PackageHelperTest, PackageWithoutThePartHasNoProperties) {
    auto package = Package::create(path_);
    EXPECT_TRUE(PackageHelper::getCoreProperties(*package) == CoreProperties());
    package->createInternalRelationship(kCoreType, URI(u"docProps/missing.xml"), u"");
    // A relationship whose target part does not exist reads as no properties and is not an error.
    EXPECT_TRUE(PackageHelper::getCoreProperties(*package) == CoreProperties());
}

// The bodies use forms that the helper itself does not write but must accept; each is compared as
// a whole, so a property that turns up unexpectedly fails the case as well.
TEST_F(PackageHelperTest, ReadsWhatOtherWritersWrite) {
    struct Case {
        const char* name;
        std::string body;
        CoreProperties expected;
    };
    CoreProperties poi;
    poi.setCreator(u"Apache POI");
    poi.setCreated(time_from_string("2019-01-02 03:04:05"));
    poi.setKeywords({{u"", u"k1, k2"}});
    CoreProperties reduced;
    // A date given only in part starts at the beginning of its period: 2003 means 1 January and
    // 2003-12 means 1 December, both at midnight. Blanks around a date are ignored.
    reduced.setCreated(time_from_string("2003-01-01 00:00:00"));
    reduced.setModified(time_from_string("2003-12-01 00:00:00"));
    reduced.setLastPrinted(time_from_string("2003-12-31 00:00:00"));
    CoreProperties zoned;
    zoned.setCreated(time_from_string("2003-12-31 18:14:00"));    // 10:14-08:00
    zoned.setModified(time_from_string("2003-12-31 09:14:55.25")); // 10:14:55.25+01:00
    CoreProperties fine;
    // Digits beyond microseconds are cut, not rounded: .123456789012 becomes .123456, and .0000019
    // becomes .000001. The second time is also moved back an hour for its +01:00 offset.
    fine.setCreated(time_from_string("2003-12-31 10:14:55.123456"));
    fine.setModified(time_from_string("2003-12-31 09:14:55.000001"));
    CoreProperties unzoned;
    // Without a zone the time is taken as written, with no shift to or from local time; missing
    // seconds count as zero.
    unzoned.setCreated(time_from_string("2003-12-31 10:14:55"));
    unzoned.setModified(time_from_string("2003-12-31 10:14:00"));
    CoreProperties mixedKeywords;
    // Text directly inside cp:keywords takes the language of that element. The last cp:value has
    // no xml:lang and gets an empty language, not the parent's en-US, and the white space between
    // the values makes no keyword.
    mixedKeywords.setKeywords({{u"en-US", u"plain"}, {u"de", u"eins"}, {u"", u"zwei"}});
    CoreProperties empty;
    // An element that is present but empty sets an empty value, which differs from a property that
    // is absent.
    empty.setTitle(u"");
    empty.setKeywords({{u"", u""}});
    const Case cases[] = {
        {"POI", "<dc:creator>Apache POI</dc:creator><dcterms:created xsi:type='dcterms:W3CDTF'>2019-01-02T03:04:05Z"
                "</dcterms:created><cp:keywords>k1, k2</cp:keywords>",
         poi},
        {"reduced dates", "<dcterms:created>2003</dcterms:created><dcterms:modified>2003-12</dcterms:modified>"
                          "<cp:lastPrinted> 2003-12-31 </cp:lastPrinted>",
         reduced},
        {"offsets", "<dcterms:created>2003-12-31T10:14-08:00</dcterms:created>"
                    "<dcterms:modified>2003-12-31T10:14:55.25+01:00</dcterms:modified>",
         zoned},
        {"many fraction digits", "<dcterms:created>2003-12-31T10:14:55.123456789012Z</dcterms:created>"
                                 "<dcterms:modified>2003-12-31T10:14:55.0000019+01:00</dcterms:modified>",
         fine},
        {"times without zone", "<dcterms:created>2003-12-31T10:14:55</dcterms:created>"
                               "<dcterms:modified>2003-12-31T10:14</dcterms:modified>",
         unzoned},
        {"keyword values", "<cp:keywords xml:lang='en-US'>plain<cp:value xml:lang='de'>eins</cp:value>\n "
                           "<cp:value>zwei</cp:value></cp:keywords>",
         mixedKeywords},
        {"empty elements", "<dc:title/><cp:keywords/>", empty},
        {"foreign elements ignored", "<dc:other>x</dc:other><title>not dc</title><cp:extra/>", CoreProperties()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto package = Package::create(path_);
        addCorePart(*package, coreXml(c.body));
        EXPECT_TRUE(PackageHelper::getCoreProperties(*package) == c.expected);
    }
}

TEST_F(PackageHelperTest, MalformedPartsAreInvalidPartContent) {
    // Where message is null only the exception type is checked; otherwise the full text must
    // match, with the part and the element named.
    const struct {
        const char* name;
        std::string xml;
        const char* message;
    } cases[] = {
        {"wrong root", "<coreProperties xmlns='urn:other'/>",
         "The core properties part /docProps/core.xml has no core properties root element"},
        {"bad time", coreXml("<dcterms:created>yesterday</dcterms:created>"),
         "The core properties part /docProps/core.xml holds an invalid time in dcterms:created: yesterday"},
        {"date out of range", coreXml("<dcterms:modified>2003-02-30</dcterms:modified>"),
         "The core properties part /docProps/core.xml holds an invalid time in dcterms:modified: 2003-02-30"},
        {"time of a year", coreXml("<dcterms:modified>2003T10:00Z</dcterms:modified>"),
         "The core properties part /docProps/core.xml holds an invalid time in dcterms:modified: 2003T10:00Z"},
        {"empty time", coreXml("<cp:lastPrinted></cp:lastPrinted>"),
         "The core properties part /docProps/core.xml holds an invalid time in cp:lastPrinted: "},
        {"not XML", "core", nullptr},
        {"doctype", "<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>" + coreXml("<dc:title>&e;</dc:title>"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The part is read from the unsaved package, so the error arises in getCoreProperties and
        // not while opening a file.
        auto package = Package::create(path_);
        addCorePart(*package, c.xml);
        if (c.message) {
            EXPECT_THROW_MESSAGE(PackageHelper::getCoreProperties(*package), InvalidPartContent, c.message);
        } else {
            EXPECT_THROW(PackageHelper::getCoreProperties(*package), InvalidPartContent);
        }
    }
}

}  // namespace
}  // namespace model
}  // namespace opc
