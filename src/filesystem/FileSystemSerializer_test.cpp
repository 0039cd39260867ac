/*
 * Tests the manifest serializer through its public calls: its constants and schemas, loading,
 * saving in both formats, and round trips between them. Helper functions compose XML text, the
 * fixture passes it through in-memory streams, and results are compared either as the leaves of a
 * tree or as the attributes of a written document. Many cases pin down which exception a bad input
 * gives and how much of the tree has changed by then. The later tests turn to failing streams,
 * very deep or numerous names, characters that XML forbids and document type declarations.
 */
#include <opc/qxservices/FileSystemSerializer.h>

#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <qxtest/Expect.h>
#include <qxtest/TempDir.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using opc::model::InvalidPartContent;

const ptime kUnknownTime(boost::posix_time::not_a_date_time);
const auto kUnknownPerms = static_cast<opc::Perms::Perms_tag>(65535);

opc::Perms::Perms_tag perms(unsigned bits) { return static_cast<opc::Perms::Perms_tag>(bits); }

// Computed while static objects are set up, from a pointer defined in another source file. That
// works because the pointer is initialized from a literal, which happens before dynamic
// initialization starts.
const std::string kNamespace = toASCIIString(FileSystemSerializer::NAMESPACE);
const std::string kNamespaceV1 = toASCIIString(FileSystemSerializer::NAMESPACE_V1);

// A current-format manifest around the given entries.
std::string manifest(const std::string& entries, const std::string& version = "version=\"2.0\"") {
    // entries goes in as raw XML, so a caller must escape special characters itself. version is
    // the whole attribute and not just its value, which lets a test pass an empty text to leave it
    // out.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fileEntries xmlns=\"" + kNamespace +
           "\" createdByPlatform=\"dwn64\" createdByEncoding=\"ISO-8859-1\" " + version + ">" + entries +
           "</fileEntries>";
}

std::string manifestV1(const std::string& entries, const std::string& extra = "") {
    // extra lands inside the root's start tag and must begin with a space.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fileEntries xmlns=\"" + kNamespaceV1 +
           "\" platform=\"win32\" encoding=\"CP1252\"" + extra + ">" + entries + "</fileEntries>";
}

std::string entry(const std::string& name, const std::string& type = "File", const std::string& extra = "") {
    // The content is the name with "/fsroot" put straight in front, so a name without a leading
    // slash, "a/b.txt", gives "/fsroota/b.txt". As above, extra needs its own leading space.
    return "<fileEntry name=\"" + name + "\" content=\"/fsroot" + name + "\" type=\"" + type + "\"" + extra + "/>";
}

// The values of one leaf with unknown permissions and times flattened to the sentinels, so that a
// test can list what it expects as plain data.
struct Leaf {
    FileSystemNodeType type;
    std::u16string path;
    std::u16string content;
    opc::Perms::Perms_tag permissions;
    ptime time;
};

std::vector<Leaf> leavesOf(const FileSystemTree& tree) {
    std::vector<Leaf> leaves;
    for (const FileSystemNode& node : tree.getLeafNodes()) {
        leaves.push_back({node.getType(), node.getPathName(), node.getContentName(),
                          node.getPermissions().value_or(kUnknownPerms),
                          node.getLastModifiedTime().value_or(kUnknownTime)});
    }
    return leaves;
}

void expectSameLeaves(const std::vector<Leaf>& actual, const std::vector<Leaf>& expected) {
    // An ASSERT in a helper ends the helper and not the calling test. It is needed here because
    // the loop indexes both vectors by the size of the first.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(toASCIIString(expected[i].path));
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_EQ(actual[i].path, expected[i].path);
        EXPECT_EQ(actual[i].content, expected[i].content);
        EXPECT_EQ(actual[i].permissions, expected[i].permissions);
        EXPECT_EQ(actual[i].time, expected[i].time);
    }
}

using Attributes = std::map<std::string, std::string>;

// The attributes of the root and of each fileEntry of a written document, read back with a
// plain parser: attribute order and layout are the XML writer's business.
struct Written {
    std::string rootNamespace;
    Attributes root;
    std::vector<Attributes> entries;
};

Attributes attributesOf(const xercesc::DOMElement& element) {
    Attributes result;
    const xercesc::DOMNamedNodeMap* map = element.getAttributes();
    for (XMLSize_t i = 0; i < map->getLength(); ++i) {
        const xercesc::DOMNode* attribute = map->item(i);
        const std::string name = toASCIIString(attribute->getNodeName());
        // The DOM lists the default namespace declaration among the attributes. It is left out so
        // that the maps hold the manifest's own attributes; the namespace is checked through
        // rootNamespace.
        if (name != "xmlns") result[name] = toASCIIString(attribute->getNodeValue());
    }
    return result;
}

Written parseWritten(const std::string& xml) {
    const opc::model::XercesHelper::ParserPtr parser = opc::model::XercesHelper::createParser();
    const opc::ByteArray bytes(xml.begin(), xml.end());
    opc::ByteArrayInAdaptor in(bytes);
    const xercesc::DOMElement& root =
        *opc::model::XercesHelper::readDocumentFromStream(*parser, in, false, u"", u"")->getDocumentElement();
    // The texts are copied into strings here, so the result does not point into the DOM once the
    // parser is gone.
    Written written{toASCIIString(root.getNamespaceURI()), attributesOf(root), {}};
    for (const xercesc::DOMElement* element : opc::model::XercesHelper::getElements(root, u"fileEntry"))
        written.entries.push_back(attributesOf(*element));
    return written;
}

class FileSystemSerializerTest : public ::testing::Test {
protected:
    std::string save(const FileSystemTree& tree, bool v1 = false) const {
        opc::ByteArray bytes;
        opc::ByteArrayOutAdaptor out(bytes);
        if (v1) {
            serializer_.saveV1(tree, out);
        } else {
            serializer_.save(tree, out);
        }
        return std::string(bytes.begin(), bytes.end());
    }

    void load(const std::string& xml, FileSystemTree& tree) const {
        const opc::ByteArray bytes(xml.begin(), xml.end());
        opc::ByteArrayInAdaptor in(bytes);
        serializer_.load(in, tree);
    }

    // The permissions the single entry of the manifest comes back with.
    opc::Perms::Perms_tag loadedPermissions(const std::string& xml) const {
        FileSystemTree tree;
        load(xml, tree);
        // The manifest must name its entry "/f". Absent permissions show up as 65535, which cannot
        // be mistaken for a loaded value, as load keeps no bits above 0777.
        return tree.getNode(u"/f").getPermissions().value_or(kUnknownPerms);
    }

    // The test framework builds a new fixture for each test, so a parser left in a bad state by
    // one test cannot affect the next. Tests about reuse therefore make their repeated calls
    // within one body.
    FileSystemSerializer serializer_;
};

TEST(FileSystemSerializerConstants, VocabularyTexts) {
    // The expected texts are spelled out again instead of being taken from the constants, since
    // they are part of the file format: existing manifests would stop matching if one changed.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {FileSystemSerializer::NAMESPACE, u"http://schemas.quillex.com/package/2013/filesystemManifest"},
        {FileSystemSerializer::NAMESPACE_V1, u"http://schemas.quillex.com/keldar/compiler/2011/fileManifest"},
        {FileSystemSerializer::FILEENTRIES_ELEMENT, u"fileEntries"},
        {FileSystemSerializer::FILEENTRY_ELEMENT, u"fileEntry"},
        {FileSystemSerializer::NAME_ATTRIBUTE, u"name"},
        {FileSystemSerializer::CONTENT_ATTRIBUTE, u"content"},
        {FileSystemSerializer::TYPE_ATTRIBUTE, u"type"},
        {FileSystemSerializer::DATE_ATTRIBUTE, u"date"},
        {FileSystemSerializer::PERMISSIONS_ATTRIBUTE, u"permissions"},
        {FileSystemSerializer::PLATFORM_ATTRIBUTE, u"createdByPlatform"},
        {FileSystemSerializer::ENCODING_ATTRIBUTE, u"createdByEncoding"},
        {FileSystemSerializer::VERSION_ATTRIBUTE, u"version"},
        {FileSystemSerializer::PLATFORM_ATTRIBUTE_V1, u"platform"},
        {FileSystemSerializer::ENCODING_ATTRIBUTE_V1, u"encoding"},
        {FileSystemSerializer::FILE_VALUE, u"File"},
        {FileSystemSerializer::LINK_VALUE, u"SymLink"},
        {FileSystemSerializer::FOLDER_VALUE, u"Folder"},
        {FileSystemSerializer::VERSION_1_VALUE, u"1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::u16string(c.first), std::u16string(c.second));
}

TEST(FileSystemSerializerConstants, SchemasAreOneLineAndDifferOnlyInNamespaceAndRootAttributes) {
    const std::string schema = FileSystemSerializer::SCHEMA;
    const std::string schemaV1 = FileSystemSerializer::SCHEMA_V1;
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><xsd:schema ";
    for (const std::string* text : {&schema, &schemaV1}) {
        EXPECT_EQ(text->find_first_of("\n\r\t"), std::string::npos);
        EXPECT_EQ(text->find("> <"), std::string::npos);
        EXPECT_EQ(text->compare(0, declaration.size(), declaration), 0);
    }
    const std::string settings = " targetNamespace=\"" + kNamespace +
                                 "\" elementFormDefault=\"qualified\" attributeFormDefault=\"unqualified\" "
                                 "blockDefault=\"#all\">";
    EXPECT_NE(schema.find("xmlns=\"" + kNamespace + "\"" + settings), std::string::npos);

    const std::string currentAttributes =
        "<xsd:attribute name=\"createdByEncoding\" type=\"xsd:string\" use=\"required\"/>"
        "<xsd:attribute name=\"createdByPlatform\" type=\"xsd:string\" use=\"required\"/>"
        "<xsd:attribute name=\"version\" type=\"xsd:decimal\" use=\"required\"/>";
    const std::string v1Attributes =
        "<xsd:attribute name=\"platform\" type=\"xsd:string\" use=\"required\"/>"
        "<xsd:attribute name=\"encoding\" type=\"xsd:string\" use=\"required\"/>";
    // Turns the V1 schema into the current one with two replacements. If the result equals the
    // current schema, the two cannot differ anywhere else.
    std::string v1AsCurrent = schemaV1;
    // The loop ends because the current namespace does not contain the V1 one, so each replacement
    // removes one occurrence and adds none.
    for (std::size_t at; (at = v1AsCurrent.find(kNamespaceV1)) != std::string::npos;)
        v1AsCurrent.replace(at, kNamespaceV1.size(), kNamespace);
    const std::size_t at = v1AsCurrent.find(v1Attributes);
    // Without this stop, a failed search would hand npos to replace, which throws out_of_range and
    // hides the real cause.
    ASSERT_NE(at, std::string::npos);
    v1AsCurrent.replace(at, v1Attributes.size(), currentAttributes);
    EXPECT_EQ(v1AsCurrent, schema);

    EXPECT_NE(schema.find("<xsd:enumeration value=\"SymLink\"/><xsd:enumeration value=\"File\"/>"
                          "<xsd:enumeration value=\"Folder\"/>"),
              std::string::npos);
    EXPECT_NE(schema.find("<xsd:attribute name=\"name\" type=\"xsd:string\" use=\"required\"/>"
                          "<xsd:attribute name=\"content\" type=\"xsd:anyURI\" use=\"required\"/>"
                          "<xsd:attribute name=\"type\" type=\"typeType\" use=\"required\"/>"
                          "<xsd:attribute name=\"date\" type=\"xsd:dateTime\" use=\"optional\"/>"
                          "<xsd:attribute name=\"permissions\" type=\"xsd:string\" use=\"optional\"/>"),
              std::string::npos);
    EXPECT_NE(schema.find("<xsd:element name=\"fileEntry\" type=\"fileEntryType\" minOccurs=\"0\" "
                          "maxOccurs=\"unbounded\"/></xsd:sequence>" + currentAttributes),
              std::string::npos);
    EXPECT_NE(schema.find("<xsd:element name=\"fileEntries\" type=\"fileEntriesType\"/></xsd:schema>"),
              std::string::npos);
}

// A tree like the ones the library keeps: a file with known attributes, a link, an empty
// folder and a folder with children, high permission bits and no bits at all.
FileSystemTree sampleTree() {
    FileSystemTree tree;
    tree.setCreatedByPlatform(u"dwn64");
    tree.setCreatedByEncoding(u"ISO-8859-1");
    // The quarter of a second shows that fractions survive both ways through the date text.
    const ptime time = time_from_string("2024-05-01 12:30:00.25");
    tree.addNode(FileSystemNode::makeFile(u"/a/b.txt", u"/fsroot/a/b.txt", perms(0644), time));
    tree.addNode(FileSystemNode::makeLink(u"/a/l", u"b.txt", kUnknownPerms, kUnknownTime));
    tree.addNode(FileSystemNode::makeFolder(u"/c", kUnknownPerms, kUnknownTime));
    // This folder gets two children below, so it is no leaf: its permissions and time are expected
    // to be lost in a save.
    tree.addNode(FileSystemNode::makeFolder(u"/d", perms(0700), time));
    // 07755 has bits above the lowest nine. They are written, but load masks them away, so the
    // round trip gives 0755.
    tree.addNode(FileSystemNode::makeFile(u"/d/x", u"/fsroot/d/x", perms(07755), kUnknownTime));
    tree.addNode(FileSystemNode::makeFile(u"/d/zero", u"/fsroot/d/zero", perms(0), kUnknownTime));
    tree.addNode(FileSystemNode::makeLink(u"/abs", u"/usr/lib/x.so", perms(0777), kUnknownTime));
    return tree;
}

TEST_F(FileSystemSerializerTest, RoundTripsThroughLoadInBothFormats) {
    const ptime time = time_from_string("2024-05-01 12:30:00.25");
    // In path order and not in the order in which sampleTree adds the nodes. Folder "/d" is
    // missing because it has children, which leaves six of the seven nodes.
    const std::vector<Leaf> expected = {
        {FileSystemNodeType::File, u"/a/b.txt", u"/fsroot/a/b.txt", perms(0644), time},
        {FileSystemNodeType::SymLink, u"/a/l", u"b.txt", kUnknownPerms, kUnknownTime},
        {FileSystemNodeType::SymLink, u"/abs", u"/usr/lib/x.so", perms(0777), kUnknownTime},
        {FileSystemNodeType::Folder, u"/c", u"/c", kUnknownPerms, kUnknownTime},
        {FileSystemNodeType::File, u"/d/x", u"/fsroot/d/x", perms(0755), kUnknownTime},
        {FileSystemNodeType::File, u"/d/zero", u"/fsroot/d/zero", perms(0), kUnknownTime},
    };
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "V1" : "current");
        FileSystemTree loaded;
        load(save(sampleTree(), v1), loaded);
        expectSameLeaves(leavesOf(loaded), expected);
        // A folder with children is not written; it comes back from its children's names.
        const FileSystemNode d = loaded.getNode(u"/d");
        EXPECT_EQ(d.getType(), FileSystemNodeType::Folder);
        EXPECT_FALSE(d.getPermissions());
        EXPECT_FALSE(d.getLastModifiedTime());
        // V1 output has no version attribute, so its version comes from load's default for a
        // missing one.
        EXPECT_EQ(loaded.getVersion(), v1 ? u"1.0" : u"2.0");
        EXPECT_EQ(loaded.getCreatedByPlatform(), u"dwn64");
        EXPECT_EQ(loaded.getCreatedByEncoding(), u"ISO-8859-1");
    }
}

TEST_F(FileSystemSerializerTest, WritesTheLeavesInPathOrderWithTheirAttributes) {
    FileSystemTree tree;
    tree.setCreatedByPlatform(u"dwn64");
    // Added out of path order, so the order expected below must come from the tree and not from
    // the insertions.
    tree.addNode(FileSystemNode::makeFolder(u"/c", kUnknownPerms, kUnknownTime));
    tree.addNode(FileSystemNode::makeLink(u"/a/l", u"b.txt", kUnknownPerms, kUnknownTime));
    tree.addNode(FileSystemNode::makeFile(u"/a/b.txt", u"/fsroot/a/b.txt", perms(0644), kUnknownTime));
    tree.addNode(FileSystemNode::makeFile(u"/z", u"/fsroot/z", perms(0), time_from_string("2024-05-01 12:30:00")));

    const Written current = parseWritten(save(tree));
    EXPECT_EQ(current.rootNamespace, kNamespace);
    // The tree's encoding was not set here, so the expected value is asked of the tree instead of
    // being fixed in the test.
    EXPECT_EQ(current.root, (Attributes{{"createdByPlatform", "dwn64"},
                                        {"createdByEncoding", toASCIIString(tree.getCreatedByEncoding())},
                                        {"version", "2.0"}}));
    // Unknown values leave no attribute behind, which is why "/a/l" and "/c" have three each.
    // Known permissions of zero are written as "00", and the time ends in Z for UTC.
    const std::vector<Attributes> currentEntries = {
        {{"name", "/a/b.txt"}, {"content", "/fsroot/a/b.txt"}, {"type", "File"}, {"permissions", "0644"}},
        {{"name", "/a/l"}, {"content", "b.txt"}, {"type", "SymLink"}},
        {{"name", "/c"}, {"content", "/c"}, {"type", "Folder"}},
        {{"name", "/z"}, {"content", "/fsroot/z"}, {"type", "File"}, {"permissions", "00"},
         {"date", "2024-05-01T12:30:00Z"}},
    };
    EXPECT_EQ(current.entries, currentEntries);

    const Written v1 = parseWritten(save(tree, true));
    EXPECT_EQ(v1.rootNamespace, kNamespaceV1);
    EXPECT_EQ(v1.root, (Attributes{{"platform", "dwn64"}, {"encoding", toASCIIString(tree.getCreatedByEncoding())}}));
    // Apart from the permission texts, the entries of both formats must be the same. Rows 0 and 3
    // are the ones that have permissions.
    std::vector<Attributes> v1Entries = currentEntries;
    v1Entries[0]["permissions"] = "33188";  // 0644 is 420, plus 32768
    v1Entries[3]["permissions"] = "32768";
    EXPECT_EQ(v1.entries, v1Entries);
}

TEST_F(FileSystemSerializerTest, RootOnlyTreeWritesTheHeaderAlone) {
    // A tree without nodes has no leaf, so not even the root is written. That matters because an
    // entry named "/" is refused on loading.
    const FileSystemTree tree;
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "V1" : "current");
        const std::string xml = save(tree, v1);
        const Written written = parseWritten(xml);
        EXPECT_TRUE(written.entries.empty());
        EXPECT_EQ(written.root.size(), v1 ? 2u : 3u);
        EXPECT_EQ(written.root.count("version"), v1 ? 0u : 1u);
        FileSystemTree loaded;
        load(xml, loaded);
        EXPECT_TRUE(loaded.getLeafNodes().empty());
    }
}

// Any text may name a folder; its content must still be a valid anyURI so the manifest loads.
TEST_F(FileSystemSerializerTest, FolderContentIsAlwaysAValidAnyURI) {
    FileSystemTree tree;
    // These names hold characters that a URI cannot take as they are, or blanks that are easily
    // lost. '5' sorts before the letters, so "/50%" is the first entry written, as the checks on
    // entry 0 expect.
    const std::vector<std::u16string> folders = {u"/50%",        u"/a%zz",     u"/a[1]",  u"/a#b#c",
                                                 u"/with space", u"/\u00e9t\u00e9", u"/tab\tcr\rlf\n", u"/trail  "};
    for (const std::u16string& folder : folders) tree.addNode(FileSystemNode::makeFolder(folder, kUnknownPerms, kUnknownTime));
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "V1" : "current");
        const std::string xml = save(tree, v1);
        const Written written = parseWritten(xml);
        ASSERT_EQ(written.entries.size(), folders.size());
        EXPECT_EQ(written.entries[0].at("name"), "/50%");
        EXPECT_EQ(written.entries[0].at("content"), "/50%25");
        FileSystemTree loaded;
        load(xml, loaded);
        for (const std::u16string& folder : folders) {
            // Looking the name up unchanged also tests the white space in it: XML turns a raw tab,
            // carriage return or line feed in an attribute into a space, so the writer has to
            // escape them.
            ASSERT_TRUE(loaded.exists(folder)) << toASCIIString(folder);
            // The content name is the plain path again and not the encoded text of the file,
            // because load takes it from the name.
            EXPECT_EQ(loaded.getNode(folder).getContentName(), folder);
        }
    }
}

// An independent validator must accept everything the writer produces.
TEST_F(FileSystemSerializerTest, WrittenDocumentsValidateWithXmllint) {
    // The tool is optional on the machine, so its absence skips the test instead of failing it.
    if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    const qxtest::TempDir dir;
    qxtest::writeFile(dir.file("current.xsd"), FileSystemSerializer::SCHEMA);
    qxtest::writeFile(dir.file("v1.xsd"), FileSystemSerializer::SCHEMA_V1);

    FileSystemTree odd;
    odd.addNode(FileSystemNode::makeFolder(u"/50% & <x> \"q\"", kUnknownPerms, kUnknownTime));
    // The target already carries percent escapes, which is valid as it stands; link targets are
    // not encoded by the writer.
    odd.addNode(FileSystemNode::makeLink(u"/\u00e9/l", u"../t%C3%A9", perms(0), kUnknownTime));
    const std::pair<const char*, const FileSystemTree*> trees[] = {
        {"root only", nullptr}, {"sample", nullptr}, {"odd names", &odd}};
    const FileSystemTree empty;
    const FileSystemTree sample = sampleTree();
    for (const auto& t : trees) {
        // The rows with a null pointer are resolved by their label: "sample" stands for the sample
        // tree, and otherwise the empty tree is used.
        const FileSystemTree& tree = t.second ? *t.second : (std::string(t.first) == "sample" ? sample : empty);
        for (const bool v1 : {false, true}) {
            SCOPED_TRACE(std::string(t.first) + (v1 ? " V1" : " current"));
            const std::string document = dir.file("doc.xml");
            qxtest::writeFile(document, save(tree, v1));
            // The validator's messages go into a log file in the temporary folder, and the check
            // below shows them if the exit status is not zero.
            const std::string command = "xmllint --noout --nonet --schema " + dir.file(v1 ? "v1.xsd" : "current.xsd") +
                                        " " + document + " 2>" + dir.file("log");
            EXPECT_EQ(std::system(command.c_str()), 0) << qxtest::readFile(dir.file("log"));
        }
    }
}

TEST_F(FileSystemSerializerTest, CurrentPermissionTexts) {
    struct Case {
        const char* text;
        unsigned bits;
        const char* error;
    };
    // A row without an error must load with the given bits. "017777" fits in 16 bits and loses its
    // upper bits to the mask, giving 0777, while "0200000" is 65536, one above the limit. The
    // blank before "0644" is refused because the first character has to be a zero.
    const Case cases[] = {
        {"0644", 0644, nullptr},
        {"0", 0, nullptr},
        {"00", 0, nullptr},
        {"0755abc", 0755, nullptr},
        {"017777", 0777, nullptr},
        {"0177777", 0777, nullptr},  // 65535 is read as a number here, not as "unknown"
        {"08", 0, nullptr},          // the digits end at 8
        {"644", 0, "Permissions are not a valid octal value"},
        {"abc", 0, "Permissions are not a valid octal value"},
        {" 0644", 0, "Permissions are not a valid octal value"},
        {"0200000", 0, "Permissions are not valid value"},
        {"07777777", 0, "Permissions are not valid value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string xml = manifest(entry("/f", "File", std::string(" permissions=\"") + c.text + "\""));
        if (c.error) {
            FileSystemTree tree;
            EXPECT_THROW_MESSAGE(load(xml, tree), InvalidPartContent, c.error);
        } else {
            EXPECT_EQ(loadedPermissions(xml), perms(c.bits));
        }
    }
}

TEST_F(FileSystemSerializerTest, V1PermissionTexts) {
    struct Case {
        const char* text;
        unsigned bits;
        const char* error;
    };
    // "0" is refused for its leading zero, although "32768" means no bits as well. "abc" passes
    // that test and fails in the number reader, hence another message than in the current format.
    // The row of nines is refused at its fifth digit, when the number first exceeds 65535, so its
    // length cannot make it wrap. 493 is 0755 in decimal.
    const Case cases[] = {
        {"33188", 0644, nullptr},  // 420 + 32768
        {"32768", 0, nullptr},
        {"420", 0644, nullptr},
        {"493xyz", 0755, nullptr},
        {"65535", 0777, nullptr},
        {"0644", 0, "Permissions are not a valid decimal value"},
        {"0", 0, "Permissions are not a valid decimal value"},
        {"abc", 0, "Permissions are not valid value"},
        {"65536", 0, "Permissions are not valid value"},
        {"99999999999999999999", 0, "Permissions are not valid value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string xml = manifestV1(entry("/f", "File", std::string(" permissions=\"") + c.text + "\""));
        if (c.error) {
            FileSystemTree tree;
            EXPECT_THROW_MESSAGE(load(xml, tree), InvalidPartContent, c.error);
        } else {
            EXPECT_EQ(loadedPermissions(xml), perms(c.bits));
        }
    }
}

// The schema types permissions as a plain string, so an empty value is valid and load treats it as
// missing. An empty date is different: it fails validation, as another test shows.
TEST_F(FileSystemSerializerTest, EmptyPermissionsCountAsAbsent) {
    for (const std::string& xml : {manifest(entry("/f", "File", " permissions=\"\"")),
                                   manifestV1(entry("/f", "File", " permissions=\"\""))}) {
        FileSystemTree tree;
        load(xml, tree);
        EXPECT_FALSE(tree.getNode(u"/f").getPermissions());
    }
}

TEST_F(FileSystemSerializerTest, DatesAreReadOrRefused) {
    {
        FileSystemTree tree;
        // The offset is applied on loading: 14:30 at two hours ahead of UTC is kept as 12:30.
        load(manifest(entry("/f", "File", " date=\"2024-05-01T14:30:00+02:00\"")), tree);
        EXPECT_EQ(*tree.getNode(u"/f").getLastModifiedTime(), time_from_string("2024-05-01 12:30:00"));
    }
    // Lexically a dateTime, so it validates, but outside what a time value can hold.
    FileSystemTree tree;
    // Boost dates begin with the year 1400, so the year 1 cannot be held. The entry must be
    // refused and not stored as one with an unknown time.
    EXPECT_THROW_MESSAGE(load(manifest(entry("/f", "File", " date=\"0001-01-01T00:00:00Z\"")), tree),
                         InvalidPartContent, "Last modified date/time is not valid");
    // With both wrong, the permissions are reported.
    FileSystemTree both;
    EXPECT_THROW_MESSAGE(
        load(manifest(entry("/f", "File", " permissions=\"644\" date=\"0001-01-01T00:00:00Z\"")), both),
        InvalidPartContent, "Permissions are not a valid octal value");
}

TEST_F(FileSystemSerializerTest, InvalidDocumentsAreRefusedBeforeTheTreeIsTouched) {
    // These documents fail in the parser or in validation, before load writes to the tree. A
    // version attribute in V1 is an error because that schema does not declare it, and fileEntry
    // cannot be a root as it is not a global element. The 120 characters kept of the malformed
    // text end inside the root's start tag.
    const std::pair<const char*, std::string> cases[] = {
        {"unknown type word", manifest(entry("/f", "Pipe"))},
        {"no name", manifest("<fileEntry content=\"/fsroot/f\" type=\"File\"/>")},
        {"no content", manifest("<fileEntry name=\"/f\" type=\"File\"/>")},
        {"no type", manifest("<fileEntry name=\"/f\" content=\"/fsroot/f\"/>")},
        {"content not an anyURI", manifest("<fileEntry name=\"/f\" content=\"50%\" type=\"File\"/>")},
        {"date not a dateTime", manifest(entry("/f", "File", " date=\"yesterday\""))},
        {"empty date", manifest(entry("/f", "File", " date=\"\""))},
        {"no version in the current format", manifest(entry("/f"), "")},
        {"version not a decimal", manifest(entry("/f"), "version=\"two\"")},
        {"version in V1", manifestV1(entry("/f"), " version=\"1.0\"")},
        {"V1 without platform", "<fileEntries xmlns=\"" + kNamespaceV1 + "\" encoding=\"x\"/>"},
        {"unknown element", manifest("<folder name=\"/f\"/>")},
        {"fileEntry as the root", "<fileEntry xmlns=\"" + kNamespace + "\" name=\"/f\" content=\"/f\" type=\"File\"/>"},
        {"unknown root element", "<entries xmlns=\"" + kNamespace + "\" createdByPlatform=\"a\" "
                                 "createdByEncoding=\"b\" version=\"2.0\"/>"},
        {"foreign namespace", "<fileEntries xmlns=\"urn:other\" createdByPlatform=\"a\" createdByEncoding=\"b\" "
                              "version=\"2.0\"/>"},
        {"no namespace", "<fileEntries createdByPlatform=\"a\" createdByEncoding=\"b\" version=\"2.0\"/>"},
        {"not well-formed", manifest(entry("/f")).substr(0, 120)},
        {"empty stream", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FileSystemTree tree;
        tree.setCreatedByPlatform(u"untouched");
        EXPECT_THROW(load(c.second, tree), InvalidPartContent);
        // load stores the header values ahead of the entries, so a platform that still reads
        // "untouched" shows that the failure came earlier than that.
        EXPECT_EQ(tree.getCreatedByPlatform(), u"untouched");
        EXPECT_EQ(tree.getVersion(), u"2.0");
        EXPECT_TRUE(tree.getLeafNodes().empty());
    }
}

TEST_F(FileSystemSerializerTest, ValidationErrorCarriesTheXmlMessage) {
    FileSystemTree tree;
    try {
        load(manifest(entry("/f", "Pipe")), tree);
        ADD_FAILURE() << "nothing thrown";
    } catch (const InvalidPartContent& error) {
        // The check looks for two fragments, the prefix and the offending word, because the rest
        // of the message is the XML parser's wording.
        EXPECT_NE(std::string(error.what()).find("XML error"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("Pipe"), std::string::npos) << error.what();
    }
}

TEST_F(FileSystemSerializerTest, V1RulesApplyToVersionOneExactly) {
    {
        FileSystemTree tree;
        // The first name has no leading slash, which V1 permits; the second has one and must not
        // get another.
        load(manifestV1(entry("a/b.txt", "File", " permissions=\"33188\"") + entry("/c", "Folder")), tree);
        EXPECT_EQ(tree.getVersion(), u"1.0");
        EXPECT_EQ(tree.getCreatedByPlatform(), u"win32");
        EXPECT_EQ(tree.getCreatedByEncoding(), u"CP1252");
        ASSERT_TRUE(tree.exists(u"/a/b.txt"));
        EXPECT_EQ(tree.getNode(u"/a/b.txt").getPermissions().value_or(kUnknownPerms), perms(0644));
        // Just the name is completed with a slash. The content is kept exactly as written, here
        // "/fsroot" joined directly to "a/b.txt".
        EXPECT_EQ(tree.getNode(u"/a/b.txt").getContentName(), u"/fsroota/b.txt");
        EXPECT_TRUE(tree.exists(u"/c"));
    }
    {
        // A current document of version 1.0 is read under the V1 rules: decimal permissions,
        // and the V1 header attributes, which it does not have.
        FileSystemTree tree;
        load(manifest(entry("/f", "File", " permissions=\"33188\""), "version=\"1.0\""), tree);
        EXPECT_EQ(tree.getVersion(), u"1.0");
        EXPECT_EQ(tree.getCreatedByPlatform(), u"");
        EXPECT_EQ(tree.getCreatedByEncoding(), u"");
        EXPECT_EQ(tree.getNode(u"/f").getPermissions().value_or(kUnknownPerms), perms(0644));
    }
    {
        // "1.00" is the same number but not the same text: current rules.
        FileSystemTree tree;
        EXPECT_THROW_MESSAGE(load(manifest(entry("/f", "File", " permissions=\"33188\""), "version=\"1.00\""), tree),
                             InvalidPartContent, "Permissions are not a valid octal value");
        // Version and platform are already stored when the entry is refused, so they remain after
        // the exception.
        EXPECT_EQ(tree.getVersion(), u"1.00");
        EXPECT_EQ(tree.getCreatedByPlatform(), u"dwn64");
    }
}

// The tree keys a node by its text, while the node splits "//bin/tool" into "/bin" and "tool":
// such names would list folders that lookup does not find, or "/" as a child of itself.
TEST_F(FileSystemSerializerTest, NamesWithAnEmptyComponentAreRefused) {
    // reported is the name as the message gives it. It differs from the input for V1 names without
    // a leading slash, since the slash is added before the check: "a/" is reported as "/a/".
    const struct {
        const char* name;
        bool v1;
        const char* reported;
    } cases[] = {
        {"///", false, "///"},           {"///a", false, "///a"},      {"//bin/tool", false, "//bin/tool"},
        {"//e", false, "//e"},           {"/a//b", false, "/a//b"},    {"/a/", false, "/a/"},
        {"//", false, "//"},             {"///", true, "///"},         {"//e", true, "//e"},
        {"a//b", true, "/a//b"},         {"a/", true, "/a/"},          {"//bin/tool", true, "//bin/tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.v1 ? "V1 " : "current ") + c.name);
        // A good entry comes first, so the test can tell the entries read before the failure,
        // which stay, from the refused one.
        const std::string entries = entry("/ok") + entry(c.name);
        FileSystemTree tree;
        EXPECT_THROW_MESSAGE(load(c.v1 ? manifestV1(entries) : manifest(entries), tree), InvalidPartContent,
                             std::string("A file entry name has an empty component: ") + c.reported);
        // Nothing of the bad name reached the tree.
        EXPECT_EQ(tree.getChildren(u"/").size(), 1u);
        EXPECT_TRUE(tree.exists(u"/ok"));
    }
}

// A save writes the current format, so its version is the current one whatever was read: a
// current document claiming "1.0" would be read under the V1 rules and refused.
TEST_F(FileSystemSerializerTest, SaveWritesTheCurrentVersionWhateverTheTreeHolds) {
    for (const char16_t* version : {u"1.0", u"2.0", u"3.5"}) {
        SCOPED_TRACE(toASCIIString(version));
        FileSystemTree tree;
        tree.setVersion(version);
        // The permissions are what would expose a wrong version: "0644" begins with a zero, which
        // the V1 rules refuse.
        tree.addNode(FileSystemNode::makeFile(u"/f", u"/fsroot/f", perms(0644), kUnknownTime));
        const std::string xml = save(tree);
        EXPECT_EQ(parseWritten(xml).root.at("version"), "2.0");
        FileSystemTree loaded;
        load(xml, loaded);
        EXPECT_EQ(loaded.getVersion(), u"2.0");
        EXPECT_EQ(loaded.getNode(u"/f").getPermissions().value_or(kUnknownPerms), perms(0644));
    }
}

// Such a target loads from an old package, but a manifest carrying it would not load again.
TEST_F(FileSystemSerializerTest, ALinkTargetThatIsNoAnyURIFailsTheSaveBeforeAnythingIsWritten) {
    // Square brackets, a percent sign without two hex digits and a control character each make the
    // target an invalid anyURI.
    for (const std::u16string& target : {std::u16string(u"libfoo[1].so"), std::u16string(u"50%"),
                                         std::u16string(u"a\u0001b")}) {
        SCOPED_TRACE(toASCIIString(target));
        FileSystemTree tree;
        // This valid file sorts before the link, so output written entry by entry would already
        // have begun when the bad target was found. The empty buffer below shows that it had not.
        tree.addNode(FileSystemNode::makeFile(u"/a", u"/fsroot/a", kUnknownPerms, kUnknownTime));
        tree.addNode(FileSystemNode::makeLink(u"/lib/libfoo.so", target, kUnknownPerms, kUnknownTime));
        EXPECT_THROW_MESSAGE(serializer_.checkLinkTargets(tree), InvalidPartContent,
                             "Invalid link target of /lib/libfoo.so: " + toUDEString(target));
        for (const bool v1 : {false, true}) {
            opc::ByteArray bytes;
            opc::ByteArrayOutAdaptor out(bytes);
            EXPECT_THROW(v1 ? serializer_.saveV1(tree, out) : serializer_.save(tree, out), InvalidPartContent);
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// The attributes of an entry are read in one pass over them: their order, and a namespace
// declaration among them, change nothing.
TEST_F(FileSystemSerializerTest, AttributeOrderDoesNotMatter) {
    FileSystemTree tree;
    // The xmlns:x declaration turns up in the DOM's list of attributes next to the real ones, and
    // load has to pass over it.
    load(manifest("<fileEntry date=\"2024-05-01T12:30:00Z\" xmlns:x=\"urn:x\" permissions=\"0640\" type=\"SymLink\" "
                  "content=\"t\" name=\"/l\"/>" + entry("/f")),
         tree);
    // The leaves come in path order, so "/f" is first although it was read second.
    expectSameLeaves(leavesOf(tree),
                     {{FileSystemNodeType::File, u"/f", u"/fsroot/f", kUnknownPerms, kUnknownTime},
                      {FileSystemNodeType::SymLink, u"/l", u"t", perms(0640), time_from_string("2024-05-01 12:30:00")}});
}

TEST_F(FileSystemSerializerTest, AttributeValuesKeepTheirReferencesAndBlanks) {
    FileSystemTree tree;
    load(manifest("<fileEntry name=\"/a&amp;b &#x41;&lt;&#xE9;\" content=\"x&amp;y\" type=\"SymLink\"/>"
                  "<fileEntry name=\"/e\" content=\"\" type=\"SymLink\" permissions=\"\"/>"),
         tree);
    expectSameLeaves(leavesOf(tree), {{FileSystemNodeType::SymLink, u"/a&b A<\u00e9", u"x&y", kUnknownPerms, kUnknownTime},
                                      {FileSystemNodeType::SymLink, u"/e", u"", kUnknownPerms, kUnknownTime}});
}

TEST_F(FileSystemSerializerTest, EmptyV1NameIsInvalidContent) {
    FileSystemTree tree;
    // The schema types the name as a plain string, so an empty one passes validation and has to be
    // caught by load itself.
    EXPECT_THROW_MESSAGE(load(manifestV1("<fileEntry name=\"\" content=\"x\" type=\"File\"/>"), tree),
                         InvalidPartContent, "A file entry has an empty name");
}

TEST_F(FileSystemSerializerTest, RelativeCurrentNameIsRefusedWithoutLooping) {
    // Current names are not completed with a slash as V1 names are. They go to the tree as
    // written, and it refuses them with the general exception, not with InvalidPartContent. The
    // last name starts with a single backslash, which does not count as a slash.
    for (const char* name : {"a/b.txt", "a", "./a", "\\a"}) {
        SCOPED_TRACE(name);
        FileSystemTree tree;
        EXPECT_THROW_MESSAGE(load(manifest(entry(name)), tree), opc::Exception,
                             std::string("A node name must begin with a slash:") + name);
        EXPECT_TRUE(tree.getLeafNodes().empty());
    }
}

TEST_F(FileSystemSerializerTest, DuplicateNamesFollowEntryOrder) {
    {
        FileSystemTree tree;
        // Inserting "/a/b.txt" creates the folder "/a" on the way, so a later entry for "/a"
        // collides with it. Folder entries must therefore precede their children, as the next
        // block does.
        EXPECT_THROW_MESSAGE(load(manifest(entry("/a/b.txt") + entry("/a", "Folder")), tree), opc::Exception,
                             "A node already exists with the name:/a");
        // What was read before the failure stays.
        EXPECT_TRUE(tree.exists(u"/a/b.txt"));
    }
    {
        FileSystemTree tree;
        load(manifest(entry("/a", "Folder", " permissions=\"0700\" date=\"2024-05-01T12:30:00Z\"") +
                      entry("/a/b.txt")),
             tree);
        // The folder was entered with its own values before its child, and adding the child must
        // not reset them.
        const FileSystemNode a = tree.getNode(u"/a");
        EXPECT_EQ(a.getPermissions().value_or(kUnknownPerms), perms(0700));
        EXPECT_EQ(*a.getLastModifiedTime(), time_from_string("2024-05-01 12:30:00"));
    }
    // An entry for the root is refused, and so is a second entry with the same name, even if its
    // type differs from the first.
    for (const std::string& entries : {entry("/", "Folder"), entry("/f") + entry("/f", "SymLink")}) {
        FileSystemTree tree;
        EXPECT_THROW(load(manifest(entries), tree), opc::Exception);
    }
}

TEST_F(FileSystemSerializerTest, V1PermissionsFromHighBitsDoNotLoadAgain) {
    FileSystemTree tree;
    // 0100000 is 32768, and V1 adds another 32768, so the written number is 65536. That is one
    // more than load accepts, so the save succeeds and the load fails.
    tree.addNode(FileSystemNode::makeFile(u"/f", u"/fsroot/f", perms(0100000), kUnknownTime));
    const std::string xml = save(tree, true);
    EXPECT_NE(xml.find("permissions=\"65536\""), std::string::npos) << xml;
    FileSystemTree loaded;
    EXPECT_THROW_MESSAGE(load(xml, loaded), InvalidPartContent, "Permissions are not valid value");
}

TEST_F(FileSystemSerializerTest, TextTheWriterCannotCarryFailsTheSave) {
    // A control character, half of a surrogate pair, the noncharacter U+FFFE and an embedded NUL.
    // The lone surrogate is given as a number because a literal may not name one, and the last
    // text has an explicit length so that it does not end at the NUL.
    for (const std::u16string& name : {std::u16string(u"/a\u0001"), std::u16string{u'/', 0xD800},
                                       std::u16string(u"/a\uFFFE"), std::u16string(u"/a\0b", 4)}) {
        SCOPED_TRACE(toASCIIString(name));
        FileSystemTree tree;
        tree.addNode(FileSystemNode::makeFolder(name, kUnknownPerms, kUnknownTime));
        opc::ByteArray bytes;
        opc::ByteArrayOutAdaptor out(bytes);
        EXPECT_THROW(serializer_.save(tree, out), InvalidPartContent);
        EXPECT_THROW(serializer_.saveV1(tree, out), InvalidPartContent);
    }
}

TEST_F(FileSystemSerializerTest, OneSerializerLoadsManyTimesAfterFailures) {
    // Each round makes validation fail and then loads a good document with the same parser, so
    // state left over from the failure would show. Of the sample's seven nodes, six are leaves, as
    // "/d" has children.
    for (int i = 0; i < 3; ++i) {
        FileSystemTree bad;
        EXPECT_THROW(load(manifest(entry("/f", "Pipe")), bad), InvalidPartContent);
        FileSystemTree good;
        load(save(sampleTree()), good);
        EXPECT_EQ(good.getLeafNodes().size(), 6u);
    }
}

// A stream that gives the first bytes of a manifest and then fails, as a broken disk would.
class FailingStream : public opc::InputStream {
public:
    explicit FailingStream(std::string head) : head_(std::move(head)) {}
    void reset() override { position_ = 0; }
    // Copies at most count bytes per call and moves the position on. Once head_ is used up it
    // throws instead of returning zero, so the reader cannot take the break for an ordinary end of
    // the data.
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        if (position_ == head_.size()) throw opc::Exception("Could not read from input stream");
        const std::size_t n = std::min(count, head_.size() - position_);
        std::copy_n(head_.data() + position_, n, buffer);
        position_ += n;
        return n;
    }
    // Stays false even after the last byte, to agree with read, which reports a failure there and
    // not an end.
    bool eof() override { return false; }
    void clear() override {}

private:
    std::string head_;
    std::size_t position_ = 0;
};

TEST_F(FileSystemSerializerTest, AStreamFailurePassesUnchangedAndTheNextLoadWorks) {
    // The first 150 bytes end inside the root's start tag, so the stream fails while the parser is
    // in the middle of the document.
    FailingStream in(manifest(entry("/a") + entry("/b")).substr(0, 150));
    FileSystemTree tree;
    // The stream's own message has to come through, and not be reworded as an XML error about a
    // document that breaks off.
    EXPECT_THROW_MESSAGE(serializer_.load(in, tree), opc::Exception, "Could not read from input stream");
    EXPECT_TRUE(tree.getLeafNodes().empty());
    FileSystemTree good;
    load(manifest(entry("/a")), good);
    EXPECT_TRUE(good.exists(u"/a"));
}

// Hostile manifests: each ends in a clear exception or a correct load.
TEST_F(FileSystemSerializerTest, DeepNamesLoadUpToTheTreeBoundAndAreRefusedBeyond) {
    std::string deep;
    // Gives a path of 1024 components, the deepest that the tree accepts; the folders above the
    // last component are created along the way.
    for (int i = 0; i < 1024; ++i) deep += "/d";
    {
        FileSystemTree tree;
        load(manifest(entry(deep)), tree);
        EXPECT_TRUE(tree.exists(std::u16string(deep.begin(), deep.end())));
        EXPECT_EQ(tree.getLeafNodes().size(), 1u);
    }
    std::string deeper;
    for (int i = 0; i < 5000; ++i) deeper += "/d";
    // One component above the bound, and then a path far beyond it. An empty list of leaves also
    // shows that no partial chain of folders was left behind, since its last folder would have no
    // children and count as a leaf.
    for (const std::string& name : {deep + "/d", deeper}) {
        FileSystemTree tree;
        EXPECT_THROW(load(manifest(entry(name)), tree), opc::Exception);
        EXPECT_TRUE(tree.getLeafNodes().empty());
    }
}

TEST_F(FileSystemSerializerTest, HundredThousandEntriesLoadAndSave) {
    std::string entries;
    // Spreads the files over 100 folders with 1000 files each. The running number keeps the names
    // distinct, and as the folders have children they do not add to the leaf count.
    for (int i = 0; i < 100000; ++i) entries += entry("/dir" + std::to_string(i % 100) + "/f" + std::to_string(i));
    FileSystemTree tree;
    load(manifest(entries), tree);
    EXPECT_EQ(tree.getLeafNodes().size(), 100000u);
    FileSystemTree again;
    load(save(tree), again);
    EXPECT_EQ(again.getLeafNodes().size(), 100000u);
}

TEST_F(FileSystemSerializerTest, CharactersXmlCannotCarryAreRefused) {
    // The character references are well-formed UTF-8 but name characters that XML forbids. The raw
    // cases break the encoding or the text itself: ED A0 80 would encode the surrogate U+D800, and
    // C3 starts a two-byte sequence that the closing quote cuts short. The NUL needs an explicit
    // length, or the C++ string would end there.
    const std::pair<const char*, std::string> cases[] = {
        {"NUL reference", manifest(entry("/a&#0;b"))},
        {"control reference", manifest(entry("/a&#1;b"))},
        {"surrogate reference", manifest(entry("/a&#xD800;b"))},
        {"U+FFFE reference", manifest(entry("/a&#xFFFE;b"))},
        {"raw NUL byte", manifest(entry(std::string("/a\0b", 4)))},
        {"UTF-8 encoded surrogate", manifest(entry("/a\xED\xA0\x80"))},
        {"truncated UTF-8", manifest(entry("/a\xC3"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FileSystemTree tree;
        EXPECT_THROW(load(c.second, tree), InvalidPartContent);
        EXPECT_TRUE(tree.getLeafNodes().empty());
    }
}

TEST_F(FileSystemSerializerTest, DoctypeIsRefusedAndNothingExternalIsRead) {
    const qxtest::TempDir dir;
    qxtest::writeFile(dir.file("secret.txt"), "SECRET");
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The platform attribute refers to the entity x, so an expanded entity would become visible in
    // the tree's header.
    const std::string body = "<fileEntries xmlns=\"" + kNamespace +
                             "\" createdByPlatform=\"&x;\" createdByEncoding=\"e\" version=\"2.0\"/>";
    // Each level repeats the one before it ten times, so x10 would expand to ten thousand million
    // copies of "ha". The test can end quickly only if the declaration is refused before such an
    // expansion.
    std::string laughs = "<!ENTITY x0 \"ha\">";
    for (int i = 1; i <= 10; ++i) {
        const std::string previous = "&x" + std::to_string(i - 1) + ";";
        std::string ten;
        for (int j = 0; j < 10; ++j) ten += previous;
        laughs += "<!ENTITY x" + std::to_string(i) + " \"" + ten + "\">";
    }
    // Gives the last level the name that body refers to, so that one body serves all three
    // documents.
    laughs += "<!ENTITY x \"&x10;\">";
    const std::pair<const char*, std::string> cases[] = {
        {"external entity", header + "<!DOCTYPE fileEntries [<!ENTITY x SYSTEM \"file://" + dir.file("secret.txt") +
                                "\">]>" + body},
        {"external DTD", header + "<!DOCTYPE fileEntries SYSTEM \"file://" + dir.file("secret.txt") + "\">" + body},
        {"billion laughs", header + "<!DOCTYPE fileEntries [" + laughs + "]>" + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        FileSystemTree tree;
        try {
            load(c.second, tree);
            ADD_FAILURE() << "loaded";
        } catch (const InvalidPartContent& error) {
            // Refusal alone is not enough: the message must not carry the content of the external
            // file either.
            EXPECT_EQ(std::string(error.what()).find("SECRET"), std::string::npos);
        }
        EXPECT_NE(tree.getCreatedByPlatform(), u"SECRET");
    }
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
