/*
 * Reads and writes the XML manifest that lists the files, folders and links of a tree, in a
 * current format and an older V1 format. The constructor prepares one parser with both schema
 * grammars cached and one writer, which load, save and saveV1 then reuse. load validates the whole
 * document first, picks its rules from the version text and inserts the entries one by one, so a
 * bad entry leaves the earlier ones in the caller's tree. save and saveV1 check the link targets,
 * build a DOM document through appendEntries and write it out last.
 */
#include <opc/qxservices/FileSystemSerializer.h>

#include "common/NarrowText.h"
#include "common/PartDocument.h"
#include "common/SchemaBase.h"
#include "common/SchemaGrammar.h"
#include "filesystem/ManifestText.h"

#include <opc/Exception.h>
#include <opc/Text.h>
#include <opc/Time.h>
#include <opc/model/Exceptions.h>
#include <opc/model/URI.h>

#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace opc {
namespace qxservices {
namespace {

using detail::narrow;

// Macros and not constants, because the schema macro below joins them with its own text by literal
// concatenation, which works on literals alone.
#define QX_MANIFEST_NAMESPACE QXSERVICES_SCHEMA_BASE_URI u"/package/2013/filesystemManifest"
#define QX_MANIFEST_NAMESPACE_V1 QXSERVICES_SCHEMA_BASE_URI u"/keldar/compiler/2011/fileManifest"

// Both arguments must be u"" literals. The schema decides what load may rely on: name, content and
// type are present in each entry, though name may still be empty, and content is a valid anyURI.
// That last rule is why links are checked and folder paths are encoded before saving.
#define QX_MANIFEST_SCHEMA(ns, rootAttributes)                                                                  \
    u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"                                              \
    u"<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"" ns "\" targetNamespace=\"" ns         \
    u"\" elementFormDefault=\"qualified\" attributeFormDefault=\"unqualified\" blockDefault=\"#all\">"            \
    u"<xsd:simpleType name=\"typeType\"><xsd:restriction base=\"xsd:string\">"                                   \
    u"<xsd:enumeration value=\"SymLink\"/><xsd:enumeration value=\"File\"/><xsd:enumeration value=\"Folder\"/>" \
    u"</xsd:restriction></xsd:simpleType>"                                                                       \
    u"<xsd:complexType name=\"fileEntryType\"><xsd:simpleContent><xsd:extension base=\"xsd:string\">"            \
    u"<xsd:attribute name=\"name\" type=\"xsd:string\" use=\"required\"/>"                                       \
    u"<xsd:attribute name=\"content\" type=\"xsd:anyURI\" use=\"required\"/>"                                    \
    u"<xsd:attribute name=\"type\" type=\"typeType\" use=\"required\"/>"                                         \
    u"<xsd:attribute name=\"date\" type=\"xsd:dateTime\" use=\"optional\"/>"                                     \
    u"<xsd:attribute name=\"permissions\" type=\"xsd:string\" use=\"optional\"/>"                                \
    u"</xsd:extension></xsd:simpleContent></xsd:complexType>"                                                    \
    u"<xsd:complexType name=\"fileEntriesType\"><xsd:sequence>"                                                  \
    u"<xsd:element name=\"fileEntry\" type=\"fileEntryType\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"          \
    u"</xsd:sequence>" rootAttributes u"</xsd:complexType>"                                                      \
    u"<xsd:element name=\"fileEntries\" type=\"fileEntriesType\"/></xsd:schema>"

constexpr auto kSchema = narrow(QX_MANIFEST_SCHEMA(
    QX_MANIFEST_NAMESPACE,
    u"<xsd:attribute name=\"createdByEncoding\" type=\"xsd:string\" use=\"required\"/>"
    u"<xsd:attribute name=\"createdByPlatform\" type=\"xsd:string\" use=\"required\"/>"
    u"<xsd:attribute name=\"version\" type=\"xsd:decimal\" use=\"required\"/>"));

// V1 has no version attribute, neither required nor allowed, and load takes its absence as "1.0".
constexpr auto kSchemaV1 = narrow(QX_MANIFEST_SCHEMA(
    QX_MANIFEST_NAMESPACE_V1,
    u"<xsd:attribute name=\"platform\" type=\"xsd:string\" use=\"required\"/>"
    u"<xsd:attribute name=\"encoding\" type=\"xsd:string\" use=\"required\"/>"));

constexpr const char16_t kSchemaSystemId[] = u"filesystemManifest.xsd";
constexpr const char16_t kSchemaSystemIdV1[] = u"fileManifest.xsd";

using opc::model::InvalidPartContent;
using opc::model::XercesHelper;

// Works for bases up to ten, as it accepts characters from '0' upwards. In base 8 it rejects '8',
// so "08" is read as 0.
bool isDigitOfBase(char16_t c, unsigned base) { return c >= u'0' && c < u'0' + base; }

// Reads the permission number the way `std::istream >> unsigned short` would, in the given
// base: the leading digits, the rest ignored; false for no digit or a value above 65535.
bool readPermissionNumber(std::u16string_view text, unsigned base, std::uint16_t& value) {
    // text must not be empty, since its first unit is read without a check; load skips empty
    // permission texts. Under the current rules the text is known to start with '0', so just V1
    // texts can get past this branch to the stream.
    if (isDigitOfBase(text[0], base)) {
        // The common case, taken by hand: a stream per entry would dominate large loads.
        std::uint32_t number = 0;
        for (std::size_t i = 0; i < text.size() && isDigitOfBase(text[i], base); ++i) {
            number = number * base + (text[i] - u'0');
            // Testing after each digit keeps number at 65535 or less before the next
            // multiplication, so the 32-bit value cannot wrap however long the text is. 0177777
            // gives 65535 and passes, while 0200000 gives 65536 and is refused.
            if (number > 0xFFFF) return false;
        }
        value = static_cast<std::uint16_t>(number);
        return true;
    }
    // Signs and leading white space are the standard library's to judge.
    std::istringstream in(opc::toASCIIString(std::u16string(text)));
    in >> (base == 8 ? std::oct : std::dec) >> value;
    // The stream fails when it finds no number or one that does not fit 16 bits; a V1 text such as
    // "abc" ends here.
    return !in.fail();
}

// The first character tells the two notations apart: an octal text must start with '0' and a
// decimal one must not. So "644" is refused in the current format, and so is "0" in V1, where no
// bits at all are written as 32768. Needs a text that is not empty.
opc::Perms::Perms_tag readPermissions(std::u16string_view text, bool v1Rules) {
    if (v1Rules && text[0] == u'0') throw InvalidPartContent("Permissions are not a valid decimal value");
    if (!v1Rules && text[0] != u'0') throw InvalidPartContent("Permissions are not a valid octal value");
    std::uint16_t number = 0;
    if (!readPermissionNumber(text, v1Rules ? 10 : 8, number))
        throw InvalidPartContent("Permissions are not valid value");
    // Keeps the nine read, write and execute bits, which also drops the 32768 that V1 adds: 33188
    // is 0100644 in octal and leaves 0644. As 65535 becomes 0777, no text can come back as the
    // unknown sentinel.
    return static_cast<opc::Perms::Perms_tag>(number & 0777);
}

// The five attributes of one fileEntry, read in one pass over its attributes; each is empty
// when absent, as the DOM's getAttribute gives it. The texts stay the document's.
struct EntryAttributes {
    std::u16string_view name, content, type, permissions, date;
};

// A string view must not be built from a null pointer, so null becomes an empty view. The
// conversion relies on XMLCh being char16_t.
std::u16string_view viewOf(const XMLCh* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// A name with an empty component ("//a", "/a/", "///") would be keyed in the tree by its text
// while its node splits it into another path, so that listing and lookup disagree.
bool hasEmptyComponent(std::u16string_view name) {
    // The size test spares the root, "/", which ends in a slash and yet is a proper name.
    return name.find(u"//") != std::u16string::npos || (name.size() > 1 && name.back() == u'/');
}

std::u16string widenDigits(const std::string& digits) { return std::u16string(digits.begin(), digits.end()); }

// "0" and the octal digits of the low 16 bits: 0644 gives "0644", no bits at all "00".
std::u16string formatPermissions(opc::Perms::Perms_tag permissions) {
    unsigned value = static_cast<unsigned>(permissions) & 0xFFFFu;
    // Room for the worst case: 16 bits need at most six octal digits, plus the leading zero.
    char16_t digits[8];
    std::size_t first = sizeof digits / sizeof digits[0];
    // The lowest digit comes out first, so the buffer is filled from its end: 0644 places 4, 4 and
    // then 6. Testing after the body lets the value zero still produce one digit.
    do {
        digits[--first] = static_cast<char16_t>(u'0' + (value & 7u));
        value >>= 3;
    } while (value != 0);
    // readPermissions refuses a current text that does not start with this zero.
    digits[--first] = u'0';
    return std::u16string(digits + first, digits + sizeof digits / sizeof digits[0]);
}

// V1 writes a decimal number with 32768 added: 0644 is 420 and becomes 33188. With bit 0100000 set
// and no other, the sum is 65536, which load refuses as too large.
std::u16string formatPermissionsV1(opc::Perms::Perms_tag permissions) {
    // Wraps like the 32-bit signed sum it stands for, without signed overflow.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(permissions) + 32768u);
    return widenDigits(std::to_string(sum));
}

// An attribute's value is its one text child, which Xerces's own getValue returns too; asking
// the child directly skips the casts that getNodeValue makes across the library boundary.
const XMLCh* attributeValue(const xercesc::DOMNode& attribute) {
    const xercesc::DOMNode* text = attribute.getFirstChild();
    // An attribute with no child, with several children or with a child that is not text goes to
    // the general call below.
    if (text && !text->getNextSibling() && text->getNodeType() == xercesc::DOMNode::TEXT_NODE)
        return text->getNodeValue();
    return attribute.getNodeValue();
}

}  // namespace

// The two formats share the element names, the entry attributes and the type words, and differ in
// namespace and root attributes. The schema macro spells the same names out separately, so a
// change here must be made there too, or written manifests would not validate.
const char16_t* const FileSystemSerializer::NAMESPACE = QX_MANIFEST_NAMESPACE;
const char16_t* const FileSystemSerializer::NAMESPACE_V1 = QX_MANIFEST_NAMESPACE_V1;
const char16_t* const FileSystemSerializer::FILEENTRIES_ELEMENT = u"fileEntries";
const char16_t* const FileSystemSerializer::FILEENTRY_ELEMENT = u"fileEntry";
const char16_t* const FileSystemSerializer::NAME_ATTRIBUTE = u"name";
const char16_t* const FileSystemSerializer::CONTENT_ATTRIBUTE = u"content";
const char16_t* const FileSystemSerializer::TYPE_ATTRIBUTE = u"type";
const char16_t* const FileSystemSerializer::DATE_ATTRIBUTE = u"date";
const char16_t* const FileSystemSerializer::PERMISSIONS_ATTRIBUTE = u"permissions";
const char16_t* const FileSystemSerializer::PLATFORM_ATTRIBUTE = u"createdByPlatform";
const char16_t* const FileSystemSerializer::ENCODING_ATTRIBUTE = u"createdByEncoding";
const char16_t* const FileSystemSerializer::VERSION_ATTRIBUTE = u"version";
const char16_t* const FileSystemSerializer::PLATFORM_ATTRIBUTE_V1 = u"platform";
const char16_t* const FileSystemSerializer::ENCODING_ATTRIBUTE_V1 = u"encoding";
const char16_t* const FileSystemSerializer::FILE_VALUE = u"File";
const char16_t* const FileSystemSerializer::LINK_VALUE = u"SymLink";
const char16_t* const FileSystemSerializer::FOLDER_VALUE = u"Folder";
// load compares this as text and not as a number, so "1.00" selects the current rules.
const char16_t* const FileSystemSerializer::VERSION_1_VALUE = u"1.0";
const char* const FileSystemSerializer::SCHEMA = kSchema.text;
const char* const FileSystemSerializer::SCHEMA_V1 = kSchemaV1.text;

FileSystemSerializer::FileSystemSerializer()
    : namespace_(NAMESPACE),
      fileEntriesElement_(FILEENTRIES_ELEMENT),
      fileEntryElement_(FILEENTRY_ELEMENT),
      nameAttribute_(NAME_ATTRIBUTE),
      contentAttribute_(CONTENT_ATTRIBUTE),
      typeAttribute_(TYPE_ATTRIBUTE),
      dateAttribute_(DATE_ATTRIBUTE),
      permissionsAttribute_(PERMISSIONS_ATTRIBUTE),
      platformAttribute_(PLATFORM_ATTRIBUTE),
      encodingAttribute_(ENCODING_ATTRIBUTE),
      versionAttribute_(VERSION_ATTRIBUTE),
      namespaceV1_(NAMESPACE_V1),
      platformAttributeV1_(PLATFORM_ATTRIBUTE_V1),
      encodingAttributeV1_(ENCODING_ATTRIBUTE_V1),
      fileValue_(FILE_VALUE),
      linkValue_(LINK_VALUE),
      folderValue_(FOLDER_VALUE),
      version1Value_(VERSION_1_VALUE) {
    parser_ = XercesHelper::createParser();
    xercesc::DOMConfiguration& config = *parser_->getDomConfig();
    // Lets load validate against the grammars cached below, so each document is checked without
    // compiling a schema again.
    config.setParameter(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);

    // Both inputs are made first, the current one first; the V1 grammar is compiled first.
    const auto currentInput = detail::makeSchemaInput(SCHEMA, kSchemaSystemId);
    const auto v1Input = detail::makeSchemaInput(SCHEMA_V1, kSchemaSystemIdV1);
    // The raw pointers only lend the inputs; their owners live until the constructor ends.
    detail::cacheSchemaGrammars(*parser_, {v1Input.get(), currentInput.get()});
    writer_ = XercesHelper::createWriter();
}

FileSystemSerializer::~FileSystemSerializer() = default;

// load is const, yet it drives the serializer's one parser, so calls on the same object must not
// overlap. Header values and entries already stored stay in the tree when a later entry throws.
void FileSystemSerializer::load(opc::InputStream& in, FileSystemTree& tree) const {
    // Declared first, so it is destroyed last, after the views into the DOM, and on a throw as
    // well as on a normal return.
    const detail::DocumentPoolReset poolReset(*parser_);
    // Parsing and validation are finished before the tree is changed, so a malformed document or a
    // failing stream leaves the tree as it was.
    const xercesc::DOMElement& root = *detail::readPartDocument(*parser_, in, true)->getDocumentElement();

    // The current schema requires the attribute, so a valid document without one is a V1 document.
    tree.setVersion(XercesHelper::hasElementAttribute(root, versionAttribute_)
                        ? XercesHelper::getElementAttribute(root, versionAttribute_)
                        : version1Value_);
    // The rules follow the version text and not the namespace. A document in the current namespace
    // with version "1.0" is read as V1, and the platform and encoding attributes it lacks then
    // come back empty.
    const bool v1Rules = tree.getVersion() == version1Value_;
    tree.setCreatedByPlatform(
        XercesHelper::getElementAttribute(root, v1Rules ? platformAttributeV1_ : platformAttribute_));
    tree.setCreatedByEncoding(
        XercesHelper::getElementAttribute(root, v1Rules ? encodingAttributeV1_ : encodingAttribute_));

    const char16_t rootName = FileSystemNode::getRootName()[0];
    const std::u16string_view nameAttribute(nameAttribute_), contentAttribute(contentAttribute_),
        typeAttribute(typeAttribute_), permissionsAttribute(permissionsAttribute_), dateAttribute(dateAttribute_);
    // Both buffers live outside the loop so that their storage is reused from entry to entry.
    std::u16string name;
    std::u16string dateText;
    for (const xercesc::DOMElement* entry = root.getFirstElementChild(); entry;
         entry = entry->getNextElementSibling()) {
        // The DOM gives no local name for an element created without namespace support, hence the
        // tag name as a substitute.
        const XMLCh* localName = entry->getLocalName();
        if (viewOf(localName ? localName : entry->getTagName()) != std::u16string_view(fileEntryElement_)) continue;
        EntryAttributes values;
        const xercesc::DOMNamedNodeMap& attributes = *entry->getAttributes();
        for (XMLSize_t i = 0, count = attributes.getLength(); i < count; ++i) {
            const xercesc::DOMNode& attribute = *attributes.item(i);
            // Names are compared in full, so a namespace declaration such as xmlns:x among the
            // attributes matches none of the five and is passed over.
            const std::u16string_view attributeName = viewOf(attribute.getNodeName());
            const std::u16string_view value = viewOf(attributeValue(attribute));
            if (attributeName == nameAttribute) {
                values.name = value;
            } else if (attributeName == contentAttribute) {
                values.content = value;
            } else if (attributeName == typeAttribute) {
                values.type = value;
            } else if (attributeName == permissionsAttribute) {
                values.permissions = value;
            } else if (attributeName == dateAttribute) {
                values.date = value;
            }
        }

        name.assign(values.name);
        if (v1Rules) {
            // Without this check an empty name would get the slash added below and turn into the
            // root.
            if (name.empty()) throw InvalidPartContent("A file entry has an empty name");
            // V1 names may lack the leading slash: "a/b.txt" becomes "/a/b.txt". Current names are
            // not completed, and the tree refuses one that does not begin with a slash.
            if (name[0] != rootName) name.insert(name.begin(), rootName);
        }
        // Comes after the slash is added, so the message shows the completed name: a V1 "a//b" is
        // reported as "/a//b".
        if (hasEmptyComponent(name))
            throw InvalidPartContent("A file entry name has an empty component: " + opc::toUDEString(name));

        opc::Perms::Perms_tag permissions = FileSystemNode::getUnknownPermissions();
        // An empty text counts as absent. Permissions are read before the date, so an entry with
        // both wrong reports the permissions.
        if (!values.permissions.empty()) permissions = readPermissions(values.permissions, v1Rules);

        boost::posix_time::ptime time = FileSystemNode::getUnknownTime();
        if (!values.date.empty()) {
            dateText.assign(values.date);
            time = opc::convertStringToTime(dateText);
            // Validation lets through dates that the time type cannot hold, such as one in the
            // year 1. Without this check the result would pass for an unknown time and the date
            // would be lost silently.
            if (time.is_not_a_date_time()) throw InvalidPartContent("Last modified date/time is not valid");
        }

        if (values.type == fileValue_) {
            tree.insertNode(FileSystemNode::makeFile(name, std::u16string(values.content), permissions, time));
        } else if (values.type == folderValue_) {
            // The content attribute of a folder is dropped; the node takes its own path as content
            // name.
            tree.insertNode(FileSystemNode::makeFolder(name, permissions, time));
        } else if (values.type == linkValue_) {
            tree.insertNode(FileSystemNode::makeLink(name, std::u16string(values.content), permissions, time));
        } else {
            // Validation admits only the three words; this guards a grammar that would not.
            throw InvalidPartContent("A file entry has an unknown type");
        }
    }
}

// Throws at the first link whose target is not a valid anyURI. Targets are written as they stand,
// without encoding, so a target such as "50%" would give a manifest that fails its own validation
// on loading.
void FileSystemSerializer::checkLinkTargets(const FileSystemTree& tree) const {
    tree.visitLeafNodes([](const std::u16string& path, const FileSystemNode& node) {
        if (node.getType() != FileSystemNodeType::SymLink) return;
        const std::u16string target = node.getContentName();
        if (!detail::isValidAnyURI(target))
            throw InvalidPartContent("Invalid link target of " + opc::toUDEString(path) + ": " +
                                     opc::toUDEString(target));
    });
}

void FileSystemSerializer::save(const FileSystemTree& tree, opc::OutputStream& out) const {
    checkLinkTargets(tree);
    const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    document->setXmlStandalone(true);
    xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, namespace_, fileEntriesElement_);
    XercesHelper::setElementAttribute(root, platformAttribute_, tree.getCreatedByPlatform());
    XercesHelper::setElementAttribute(root, encodingAttribute_, tree.getCreatedByEncoding());
    // Whatever version was read, what is written here is the current format.
    XercesHelper::setElementAttribute(root, versionAttribute_, FileSystemTree::getCurrentVersion());
    appendEntries(root, false, tree);
    detail::writePartDocument(*writer_, *document, out);
}

// Unlike save, this writes no version attribute, because the V1 schema does not allow one.
void FileSystemSerializer::saveV1(const FileSystemTree& tree, opc::OutputStream& out) const {
    checkLinkTargets(tree);
    const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    document->setXmlStandalone(true);
    xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, namespaceV1_, fileEntriesElement_);
    XercesHelper::setElementAttribute(root, platformAttributeV1_, tree.getCreatedByPlatform());
    XercesHelper::setElementAttribute(root, encodingAttributeV1_, tree.getCreatedByEncoding());
    appendEntries(root, true, tree);
    detail::writePartDocument(*writer_, *document, out);
}

// root must already be in the namespace that v1Format selects. One element is added per leaf; a
// folder with children is not a leaf, so its own permissions and time are not written, and loading
// makes it again from its children's names.
void FileSystemSerializer::appendEntries(xercesc::DOMElement& root, bool v1Format, const FileSystemTree& tree) const {
    // The schemas ask for qualified elements, so entries must carry the namespace of their root.
    const opc::model::XercesString& ns = v1Format ? namespaceV1_ : namespace_;
    tree.visitLeafNodes([&](const std::u16string& path, const FileSystemNode& node) {
        xercesc::DOMElement& entry = *XercesHelper::appendElementNS(root, ns, fileEntryElement_);
        XercesHelper::setElementAttribute(entry, nameAttribute_, path);
        switch (node.getType()) {
            case FileSystemNodeType::File:
                XercesHelper::setElementAttribute(entry, contentAttribute_, node.getContentName());
                XercesHelper::setElementAttribute(entry, typeAttribute_, fileValue_);
                break;
            // The slash is handed over to stay unencoded: "/50%" is written as "/50%25", and
            // "/a/b" stays as it is.
            case FileSystemNodeType::Folder:
                // No reader uses a folder's content, but it must stay a valid xsd:anyURI
                // whatever the folder is called, or the manifest would not load again.
                XercesHelper::setElementAttribute(entry, contentAttribute_,
                             opc::model::URI::encodeComponent(node.getContentName(), opc::model::URI::getSlash()));
                XercesHelper::setElementAttribute(entry, typeAttribute_, folderValue_);
                break;
            case FileSystemNodeType::SymLink:
                XercesHelper::setElementAttribute(entry, contentAttribute_, node.getContentName());
                XercesHelper::setElementAttribute(entry, typeAttribute_, linkValue_);
                break;
        }
        // Unknown permissions leave the attribute out, which load reads as unknown again; a known
        // zero is written as "00", or as "32768" in V1.
        if (const auto permissions = node.getPermissions()) {
            XercesHelper::setElementAttribute(entry, permissionsAttribute_,
                         v1Format ? formatPermissionsV1(*permissions) : formatPermissions(*permissions));
        }
        if (const auto time = node.getLastModifiedTime()) {
            const std::u16string text = opc::convertTimeToString(*time);
            // An empty date would fail validation as xsd:dateTime, so a time without a text is
            // left out altogether.
            if (!text.empty()) XercesHelper::setElementAttribute(entry, dateAttribute_, text);
        }
    });
}

}  // namespace qxservices
}  // namespace opc
