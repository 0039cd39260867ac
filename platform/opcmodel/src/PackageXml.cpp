/*
 * Reads and writes the two kinds of XML that describe a package: the list of content types and the
 * relationships of a source. Both readers parse the stream into a document that lives in the
 * shared parser's pool, check it strictly, copy what they need into plain objects and release the
 * pool; bad content ends in InvalidPackage with the entry and package named. The writers build the
 * XML as text and escape each attribute value. Two further functions convert between a source's
 * name and the name of its relationships entry, and are inverses for ordinary part names.
 */
#include "PackageXml.h"

#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/XercesHelper.h>

#include <set>

using namespace xercesc;

namespace opc {
namespace model {
namespace detail {

namespace {

// The toXML() functions repeat these two namespaces in their literals. They must stay equal, or
// the readers here would reject what was written.
const XMLCh CONTENT_TYPES_NAMESPACE[] = u"http://schemas.openxmlformats.org/package/2006/content-types";
const XMLCh RELATIONSHIPS_NAMESPACE[] = u"http://schemas.openxmlformats.org/package/2006/relationships";

// Changes only A to Z and keeps the length, so an offset found in the folded text is also valid in
// the original; sourceNameOf() relies on that. "PNG" becomes "png", while letters outside ASCII
// stay as they are.
std::u16string foldASCII(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

// An element without a namespace or local name gives null pointers, which are checked before they
// are turned into strings; such an element never matches.
bool isElement(const DOMElement& element, const XMLCh* ns, const std::u16string& localName) {
    const XMLCh* elementNs = element.getNamespaceURI();
    const XMLCh* name = element.getLocalName();
    return elementNs && name && std::u16string(elementNs) == ns && localName == name;
}

/// Parses a whole document whose root must be rootName in ns. The document lives in the
/// parser's pool, which the holder resets when it goes.
class ParsedDocument {
public:
    // The destructor does not run when a constructor throws, so both failure paths here reset the
    // pool themselves. Only InvalidXMLDocument is turned into InvalidPackage; a failure to read
    // the stream passes through as it is.
    ParsedDocument(DOMLSParser& parser, opc::InputStream& in, const XMLCh* ns, const std::u16string& rootName,
                   const std::string& where)
        : parser_(parser) {
        DOMDocument* document = nullptr;
        try {
            document = XercesHelper::readDocumentFromStream(parser_, in, false, ns, u"");
        } catch (const InvalidXMLDocument& e) {
            parser_.resetDocumentPool();
            throw InvalidPackage("Malformed " + where + ": " + e.what());
        }
        root_ = document->getDocumentElement();
        if (!isElement(*root_, ns, rootName)) {
            parser_.resetDocumentPool();
            throw InvalidPackage("Malformed " + where + ": the root element is not " + opc::toASCIIString(rootName));
        }
    }
    ~ParsedDocument() { parser_.resetDocumentPool(); }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;

    // The element belongs to the pool and is valid only while this object lives, so callers have
    // to copy what they want to keep.
    const DOMElement& root() const { return *root_; }

private:
    // Resetting the pool releases all documents of the parser, so a parser can serve only one
    // ParsedDocument at a time and must outlive it.
    DOMLSParser& parser_;
    const DOMElement* root_ = nullptr;
};

}  // namespace

PackageXmlReader::PackageXmlReader() : parser_(XercesHelper::createParser()) {}

PackageXmlReader::~PackageXmlReader() = default;

namespace {

std::u16string attribute(const DOMElement& element, const XMLCh* name) {
    return XercesHelper::getElementAttribute(element, name);
}

}  // namespace

// Tab, line feed and carriage return are written as character references because an XML parser
// turns literal ones in an attribute into spaces. Working on UTF-8 bytes is fine: bytes of
// multi-byte characters are never ASCII. The apostrophe needs no escape since the writers quote
// with double quotes. For example, a"b&c becomes a&quot;b&amp;c.
void appendEscapedAttribute(std::string& out, const std::u16string& text) {
    const std::string utf8 = opc::toUTF8(text);
    for (const char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

// ---------------------------------------------------------------------------------------------

const std::string ContentTypesPart::ENTRY_NAME = "[Content_Types].xml";

ContentTypesPart ContentTypesPart::read(PackageXmlReader& reader, opc::InputStream& in,
                                        const std::string& packagePath) {
    const std::string where = ENTRY_NAME + " in package " + packagePath;
    const ParsedDocument parsed(reader.parser(), in, CONTENT_TYPES_NAMESPACE, u"Types", where);
    ContentTypesPart result;
    for (const DOMElement* e = parsed.root().getFirstElementChild(); e; e = e->getNextElementSibling()) {
        const bool isDefault = isElement(*e, CONTENT_TYPES_NAMESPACE, u"Default");
        const bool isOverride = isElement(*e, CONTENT_TYPES_NAMESPACE, u"Override");
        if (!isDefault && !isOverride) {
            // The local name can be null for an element parsed without a namespace, hence the
            // fallback to the tag name.
            throw InvalidPackage("Malformed " + where + ": unexpected element " +
                                 opc::toASCIIString(e->getLocalName() ? e->getLocalName() : e->getTagName()));
        }
        const std::u16string typeText = attribute(*e, u"ContentType");
        // Optional, so that the value can be set inside the try block and used after it.
        boost::optional<ContentType> type;
        try {
            type = ContentType(typeText);
        } catch (const InvalidContentType&) {
            throw InvalidPackage("Malformed " + where + ": invalid content type " + opc::toUDEString(typeText));
        }
        if (isDefault) {
            const std::u16string extension = attribute(*e, u"Extension");
            if (extension.empty()) throw InvalidPackage("Malformed " + where + ": a Default without Extension");
            // The lookup ignores ASCII case, so Defaults for "PNG" and "png" count as two for the
            // same extension.
            if (result.findDefault(extension)) {
                throw InvalidPackage("Malformed " + where + ": two Defaults for the extension " +
                                     opc::toUDEString(extension));
            }
            result.addDefault(extension, *type);
        } else {
            const std::u16string nameText = attribute(*e, u"PartName");
            // Checked before the PartName is built, so that a bad name is reported with the entry
            // and the package.
            if (!PartName::isValid(nameText)) {
                throw InvalidPackage("Malformed " + where + ": invalid part name " + opc::toUDEString(nameText));
            }
            const PartName name(nameText);
            // Duplicates are found by equivalence key, so two spellings of the same part name are
            // refused as well.
            if (result.overrideIndex_.count(name.getEquivalenceKey())) {
                throw InvalidPackage("Malformed " + where + ": two Overrides for the part " + opc::toUDEString(nameText));
            }
            result.addOverride(name, *type);
        }
    }
    return result;
}

// An Override for the part wins over the Default for its extension; null means that neither
// exists. The key must be the equivalence key of name, as addOverride() stores it. Without an
// Override, /a/Pic.PNG is looked up as "png".
ContentTypesPart::TypePtr ContentTypesPart::find(const std::u16string& key, const PartName& name) const {
    if (!overrideIndex_.empty()) {
        const auto found = overrideIndex_.find(key);
        if (found != overrideIndex_.end()) return found->second;
    }
    const std::u16string extension = getExtension(name);
    if (extension.empty()) return nullptr;
    const auto found = defaultIndex_.find(foldASCII(extension));
    return found == defaultIndex_.end() ? nullptr : found->second;
}

// The pointer refers to an object owned by the index, so it must not be used once the Default is
// gone.
const ContentType* ContentTypesPart::findDefault(const std::u16string& extension) const {
    if (extension.empty()) return nullptr;
    const auto found = defaultIndex_.find(foldASCII(extension));
    return found == defaultIndex_.end() ? nullptr : found->second.get();
}

// The list keeps the order and spelling for toXML(), while the index holds the folded extension
// for lookups; both share one ContentType. The list takes a repeated extension without complaint,
// so callers must check for one first, as read() does.
void ContentTypesPart::addDefault(const std::u16string& extension, const ContentType& type) {
    auto shared = std::make_shared<const ContentType>(type);
    defaults_.emplace_back(extension, shared);
    defaultIndex_.emplace(foldASCII(extension), shared);
}

// Follows the same scheme as addDefault(), with the equivalence key in the index. Here too the
// caller has to rule out duplicates.
void ContentTypesPart::addOverride(const PartName& name, const ContentType& type) {
    auto shared = std::make_shared<const ContentType>(type);
    overrides_.emplace_back(name, shared);
    overrideIndex_.emplace(name.getEquivalenceKey(), shared);
}

// Only the pointers are copied, so both objects share the ContentTypes, which are const. Entries
// added to the copy do not appear in the original.
ContentTypesPart ContentTypesPart::defaultsOnly() const {
    ContentTypesPart copy;
    copy.defaults_ = defaults_;
    copy.defaultIndex_ = defaultIndex_;
    return copy;
}

// A dot counts only in the last segment: /word/document.xml gives "xml", but /a.b/c gives an empty
// string because its dot comes before the last slash. A name that ends in a dot gives an empty
// string too. The case is kept; callers fold it.
std::u16string ContentTypesPart::getExtension(const PartName& name) {
    const std::u16string& text = name.toString();
    const std::size_t slash = text.rfind(u'/');
    const std::size_t dot = text.rfind(u'.');
    if (dot == std::u16string::npos || dot < slash) return std::u16string();
    return text.substr(dot + 1);
}

std::string ContentTypesPart::toXML() const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
    for (const auto& entry : defaults_) {
        xml += "<Default Extension=\"";
        appendEscapedAttribute(xml, entry.first);
        xml += "\" ContentType=\"";
        appendEscapedAttribute(xml, entry.second->toString());
        xml += "\"/>";
    }
    for (const auto& entry : overrides_) {
        xml += "<Override PartName=\"";
        appendEscapedAttribute(xml, entry.first.toString());
        xml += "\" ContentType=\"";
        appendEscapedAttribute(xml, entry.second->toString());
        xml += "\"/>";
    }
    xml += "</Types>";
    return xml;
}

// ---------------------------------------------------------------------------------------------

std::vector<Relationship> RelationshipsPart::read(PackageXmlReader& reader, opc::InputStream& in,
                                                  const URI& sourceURI, const std::string& entryName,
                                                  const std::string& packagePath) {
    const std::string where = "entry " + entryName + " in package " + packagePath;
    const ParsedDocument parsed(reader.parser(), in, RELATIONSHIPS_NAMESPACE, u"Relationships", where);
    std::vector<Relationship> result;
    // Ids are compared exactly, so "rId1" and "RID1" are two different ids.
    std::set<std::u16string> ids;
    for (const DOMElement* e = parsed.root().getFirstElementChild(); e; e = e->getNextElementSibling()) {
        if (!isElement(*e, RELATIONSHIPS_NAMESPACE, u"Relationship")) {
            throw InvalidPackage("Malformed " + where + ": unexpected element " +
                                 opc::toASCIIString(e->getLocalName() ? e->getLocalName() : e->getTagName()));
        }
        const std::u16string id = attribute(*e, u"Id");
        const std::u16string type = attribute(*e, u"Type");
        const std::u16string mode = attribute(*e, u"TargetMode");
        // An empty Id or Type counts as missing, but an empty Target is accepted as long as the
        // attribute is there.
        if (id.empty() || type.empty() || !XercesHelper::hasElementAttribute(*e, u"Target")) {
            throw InvalidPackage("Malformed " + where + ": a Relationship needs Id, Type and Target");
        }
        if (!ids.insert(id).second) {
            throw InvalidPackage("Malformed " + where + ": the relationship id " + opc::toUDEString(id) +
                                 " is used twice");
        }
        // The mode is case-sensitive, and a missing or empty one means Internal.
        if (!mode.empty() && mode != u"Internal" && mode != u"External") {
            throw InvalidPackage("Malformed " + where + ": unknown TargetMode " + opc::toUDEString(mode));
        }
        result.emplace_back(id, type, URI(attribute(*e, u"Target")),
                            mode == u"External" ? TargetMode::External : TargetMode::Internal, sourceURI);
    }
    return result;
}

std::string RelationshipsPart::toXML(const std::vector<Relationship>& relationships) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Relationship& r : relationships) {
        xml += "<Relationship Id=\"";
        appendEscapedAttribute(xml, r.getID());
        xml += "\" Type=\"";
        appendEscapedAttribute(xml, r.getType());
        xml += "\" Target=\"";
        appendEscapedAttribute(xml, r.getRawTargetURI().toString());
        xml += "\"";
        // Internal is left out because read() takes a missing TargetMode as Internal.
        if (r.getTargetMode() == TargetMode::External) xml += " TargetMode=\"External\"";
        xml += "/>";
    }
    xml += "</Relationships>";
    return xml;
}

// /word/document.xml gives word/_rels/document.xml.rels. For /a.xml the slash is at 0, the folder
// part is empty and the result is _rels/a.xml.rels. The source "/" stands for the package itself.
std::u16string RelationshipsPart::entryNameFor(const std::u16string& sourceName) {
    const std::size_t slash = sourceName.rfind(u'/');
    if (sourceName == u"/" || slash == std::u16string::npos) return u"_rels/.rels";
    return sourceName.substr(1, slash) + u"_rels/" + sourceName.substr(slash + 1) + u".rels";
}

// Reverses entryNameFor() and gives none for a name that is no relationships entry. Matching is
// done on the folded text, but the result is cut from entryName and so keeps its case:
// word/_rels/document.xml.rels gives /word/document.xml.
boost::optional<std::u16string> RelationshipsPart::sourceNameOf(const std::u16string& entryName) {
    const std::u16string folded = foldASCII(entryName);
    const std::u16string suffix = u".rels";
    const std::u16string folder = u"_rels/";
    const std::size_t slash = folded.rfind(u'/');
    if (slash == std::u16string::npos || folded.size() < suffix.size() ||
        folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return boost::none;
    }
    // This wraps around when fewer than six characters come before the file name, as in a/b.rels.
    // The next line tests for that before the value is used.
    const std::size_t folderStart = slash + 1 - folder.size();
    if (slash + 1 < folder.size() || folded.compare(folderStart, folder.size(), folder) != 0) return boost::none;
    // _rels has to be a whole folder name, so my_rels/a.rels is refused: the character before the
    // match is "y".
    if (folderStart > 0 && folded[folderStart - 1] != u'/') return boost::none;
    // The suffix contains no slash and so lies entirely behind the last one, which keeps this
    // length from going below zero.
    const std::u16string file = entryName.substr(slash + 1, entryName.size() - slash - 1 - suffix.size());
    // An empty file name is valid only for _rels/.rels at the top, which belongs to the package
    // itself; word/_rels/.rels has no source.
    if (file.empty()) return folderStart == 0 ? boost::optional<std::u16string>(u"/") : boost::none;
    return u"/" + entryName.substr(0, folderStart) + file;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
