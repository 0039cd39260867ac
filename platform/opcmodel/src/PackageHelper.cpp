/*
 * Reads and writes the core properties of a package, such as title, creator, times and keywords,
 * as the XML part that a package relationship names. Two tables tie element names to getters and
 * setters of CoreProperties, so reading and writing share one mapping; keywords have their own
 * pair of functions. Reading goes from relationship to part name to DOM to properties. Writing
 * builds the DOM and its bytes in memory first, then finds or creates the part, replaces its
 * content and last adds a missing relationship. DOM objects live only inside the scope of an
 * XercesGuard, so nothing of the DOM is handed to callers.
 */
#include <opc/model/PackageHelper.h>

#include <opc/StreamAdaptors.h>
#include <opc/Text.h>
#include <opc/Time.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/XercesHelper.h>

#include "XmlText.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdio>
#include <string>

using namespace xercesc;

namespace opc {
namespace model {

namespace {

// Elements are matched by these URIs and never by prefix, so a part that binds other prefixes is
// read as well.
const XMLCh CP_NS[] = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const XMLCh DC_NS[] = u"http://purl.org/dc/elements/1.1/";
const XMLCh DCTERMS_NS[] = u"http://purl.org/dc/terms/";
const XMLCh XSI_NS[] = u"http://www.w3.org/2001/XMLSchema-instance";
const XMLCh XML_NS[] = u"http://www.w3.org/XML/1998/namespace";
const XMLCh XMLNS_NS[] = u"http://www.w3.org/2000/xmlns/";
const XMLCh ROOT_ELEMENT[] = u"coreProperties";
const XMLCh KEYWORDS_ELEMENT[] = u"keywords";
const XMLCh VALUE_ELEMENT[] = u"value";
const XMLCh W3CDTF_TYPE[] = u"dcterms:W3CDTF";
// Used only when no relationship names a part; a related part keeps the name it has.
const char16_t DEFAULT_PART_NAME[] = u"/docProps/core.xml";

using StringGetter = const CoreProperties::OptionalString& (CoreProperties::*)() const;
using StringSetter = void (CoreProperties::*)(const std::u16string&);
using TimeGetter = const CoreProperties::OptionalTime& (CoreProperties::*)() const;
using TimeSetter = void (CoreProperties::*)(const boost::posix_time::ptime&);

// Holds bare pointers without copying, so the strings must outlive it; here they are constants and
// literals. The prefix serves writing and error messages only.
struct Name {
    const XMLCh* ns;
    const XMLCh* prefix;
    const XMLCh* localName;
};

// Member function pointers let one loop or lambda handle every text property: a new one needs only
// a table row, not code of its own.
struct StringProperty {
    Name name;
    StringGetter get;
    StringSetter set;
};

struct TimeProperty {
    Name name;
    TimeGetter get;
    TimeSetter set;
    bool typed;  // written with xsi:type="dcterms:W3CDTF"
};

// The order matters: makeCorePropertiesDocument writes rows 0 to 5 by index and the rest in a loop
// from 6. A row inserted before category shifts those indices; a row added at the end is written
// without further change.
const StringProperty STRING_PROPERTIES[] = {
    {{DC_NS, u"dc", u"title"}, &CoreProperties::getTitle, &CoreProperties::setTitle},
    {{DC_NS, u"dc", u"subject"}, &CoreProperties::getSubject, &CoreProperties::setSubject},
    {{DC_NS, u"dc", u"creator"}, &CoreProperties::getCreator, &CoreProperties::setCreator},
    {{DC_NS, u"dc", u"description"}, &CoreProperties::getDescription, &CoreProperties::setDescription},
    {{CP_NS, u"cp", u"lastModifiedBy"}, &CoreProperties::getLastModifiedBy, &CoreProperties::setLastModifiedBy},
    {{CP_NS, u"cp", u"revision"}, &CoreProperties::getRevision, &CoreProperties::setRevision},
    {{CP_NS, u"cp", u"category"}, &CoreProperties::getCategory, &CoreProperties::setCategory},
    {{DC_NS, u"dc", u"identifier"}, &CoreProperties::getIdentifier, &CoreProperties::setIdentifier},
    {{CP_NS, u"cp", u"contentStatus"}, &CoreProperties::getContentStatus, &CoreProperties::setContentStatus},
    {{DC_NS, u"dc", u"language"}, &CoreProperties::getLanguage, &CoreProperties::setLanguage},
    {{CP_NS, u"cp", u"version"}, &CoreProperties::getVersion, &CoreProperties::setVersion},
};

// Written in this order, between revision and category. An untyped row gets no xsi:type attribute.
const TimeProperty TIME_PROPERTIES[] = {
    {{CP_NS, u"cp", u"lastPrinted"}, &CoreProperties::getLastPrinted, &CoreProperties::setLastPrinted, false},
    {{DCTERMS_NS, u"dcterms", u"created"}, &CoreProperties::getCreated, &CoreProperties::setCreated, true},
    {{DCTERMS_NS, u"dcterms", u"modified"}, &CoreProperties::getModified, &CoreProperties::setModified, true},
};

// For example "dcterms:created".
std::u16string qualified(const Name& name) { return std::u16string(name.prefix) + u":" + name.localName; }

// XMLString::equals accepts null, so an element without a namespace simply fails to match.
bool isNamed(const DOMElement& element, const XMLCh* ns, const XMLCh* localName) {
    return XMLString::equals(element.getNamespaceURI(), ns) && XMLString::equals(element.getLocalName(), localName);
}

/// The first child element with this namespace and local name; null when absent.
const DOMElement* findChild(const DOMElement& parent, const XMLCh* ns, const XMLCh* localName) {
    // Looks at direct children only and stops at the first match, so a repeated element is ignored
    // after its first occurrence.
    for (const DOMElement* child = parent.getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (isNamed(*child, ns, localName)) return child;
    }
    return nullptr;
}

std::u16string textOf(const DOMElement& element) {
    std::u16string text;
    XercesHelper::getElementText(&element, text);
    return text;
}

// Sees the element's own attribute only: a value element inside keywords marked "en" gets an empty
// language unless it carries xml:lang itself. The null test is needed because a string cannot be
// built from a null pointer.
std::u16string languageOf(const DOMElement& element) {
    const XMLCh* language = element.getAttributeNS(XML_NS, u"lang");
    return language ? std::u16string(language) : std::u16string();
}

// ---------------------------------------------------------------------------------------
// Times: W3CDTF, the profile of ISO 8601 that the core properties use.

/// Reads every W3CDTF form: "YYYY", "YYYY-MM", "YYYY-MM-DD", and a date with a time of
/// "hh:mm", "hh:mm:ss" or "hh:mm:ss.s..." followed by "Z" or an offset, converted to UTC; a
/// time without zone, which some writers leave out, is read as UTC. not_a_date_time for
/// anything else.
boost::posix_time::ptime parseW3CDTF(const std::u16string& value) {
    // The text may be laid out with blanks around it.
    const std::u16string blanks(u" \t\r\n");
    const std::size_t first = value.find_first_not_of(blanks);
    // An element that is empty or holds only blanks ends here, and readCoreProperties then reports
    // it as an invalid time.
    if (first == std::u16string::npos) return boost::posix_time::not_a_date_time;
    const std::u16string text = value.substr(first, value.find_last_not_of(blanks) + 1 - first);

    // The bounds test comes first, so no index past the end is read. Only ASCII digits count.
    auto digits = [&text](std::size_t from, std::size_t count) {
        if (from + count > text.size()) return false;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < u'0' || text[i] > u'9') return false;
        }
        return true;
    };
    // Each flag includes the one before it, so day means that the whole "YYYY-MM-DD" shape is
    // there. Only the shape is tested: a month of 13 passes and is left to convertStringToTime.
    // "2024-1" sets year alone, matches none of the exact lengths below and ends as
    // not_a_date_time.
    const bool year = text.size() >= 4 && digits(0, 4);
    const bool month = year && text.size() >= 7 && text[4] == u'-' && digits(5, 2);
    const bool day = month && text.size() >= 10 && text[7] == u'-' && digits(8, 2);
    // A shortened date stands for its first instant in UTC: "2024" becomes "2024-01-01T00:00:00Z",
    // "2024-05" becomes "2024-05-01T00:00:00Z".
    if (year && text.size() == 4) return opc::convertStringToTime(text + u"-01-01T00:00:00Z");
    if (month && text.size() == 7) return opc::convertStringToTime(text + u"-01T00:00:00Z");
    if (day && text.size() == 10) return opc::convertStringToTime(text + u"T00:00:00Z");
    // 16 characters are the shortest date with time, "YYYY-MM-DDThh:mm". Past this line index 16
    // exists unless the length is exactly 16, which the next condition tests first.
    if (!day || text.size() < 16 || text[10] != u'T') return boost::posix_time::not_a_date_time;
    // "hh:mm" without seconds gets them.
    if (text.size() == 16 || text[16] == u'Z' || text[16] == u'+' || text[16] == u'-') {
        // "2024-05-01T10:30+02:00" becomes "2024-05-01T10:30:00+02:00". At a length of exactly 16
        // the last substr yields an empty string, since a start equal to the size is allowed.
        return opc::convertStringToTime(text.substr(0, 16) + u":00" + text.substr(16));
    }
    return opc::convertStringToTime(text);
}

/// "YYYY-MM-DDThh:mm:ssZ", with the milliseconds as ".mmm" when there are any. Digits past
/// the millisecond are cut, not rounded: other readers take the fraction's digits as a count
/// of milliseconds, so a longer fraction would move the time, and rounding could carry it
/// into the next second.
std::u16string formatW3CDTF(const boost::posix_time::ptime& time) {
    // The time must not be special: not_a_date_time and the infinities have no calendar fields.
    // writeTime filters them out before calling.
    const boost::gregorian::date date = time.date();
    const boost::posix_time::time_duration clock = time.time_of_day();
    // total_milliseconds drops finer digits: 10:30:05.1239 gives 37805123, and the remainder by
    // 1000 is 123.
    const long long millis = clock.total_milliseconds() % 1000;
    // Boost's years have four digits, so at most 19 characters and a four character fraction are
    // written and length stays inside the buffer.
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(date.year()),
                               static_cast<int>(date.month()), static_cast<int>(date.day()),
                               static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                               static_cast<int>(clock.seconds()));
    // Padded to three digits, so that 5 ms becomes ".005" and not ".5", which would mean half a
    // second.
    if (millis != 0) length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", millis);
    return std::u16string(buffer, buffer + length) + u"Z";
}

// ---------------------------------------------------------------------------------------
// Reading

void readKeywords(const DOMElement& element, CoreProperties::Keywords& keywords) {
    // Accepts plain text, value elements, or both mixed. With the language "en" on the keywords
    // element, the content "a ", a value "b" marked "fr" and then " c" gives ("en", "a "), ("fr",
    // "b"), ("en", " c"). Text is kept untrimmed.
    const std::u16string ownLanguage = languageOf(element);
    bool hasValues = false;
    std::u16string pending;
    auto flush = [&] {
        // Blanks that only lay out the value elements are no keyword.
        if (pending.find_first_not_of(u" \t\r\n") != std::u16string::npos) keywords.emplace_back(ownLanguage, pending);
        pending.clear();
    };
    for (const DOMNode* child = element.getFirstChild(); child; child = child->getNextSibling()) {
        const DOMNode::NodeType type = child->getNodeType();
        if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
            // Gathered rather than stored at once, because one run of text can be split over
            // several text and CDATA nodes, for instance around a comment.
            pending += child->getNodeValue();
        } else if (type == DOMNode::ELEMENT_NODE &&
                   isNamed(*static_cast<const DOMElement*>(child), CP_NS, VALUE_ELEMENT)) {
            const auto& value = *static_cast<const DOMElement*>(child);
            // Stores the text that stood before this value first, which keeps the keywords in
            // document order.
            flush();
            hasValues = true;
            keywords.emplace_back(languageOf(value), textOf(value));
        }
    }
    if (hasValues) {
        flush();
    } else {
        // Unlike flush, this keeps blank or empty text: an empty keywords element yields one empty
        // entry, which writeKeywords turns into an empty element again. No entry at all means that
        // the element was absent.
        keywords.emplace_back(ownLanguage, pending);  // plain text, possibly empty
    }
}

// Throws InvalidPartContent when the XML is not well-formed, the root element is another one or a
// time cannot be read. createOrUpdate relies on this to tell whether a part holds core properties.
CoreProperties readCoreProperties(Part& part) {
    const std::string partName = opc::toUDEString(part.getName().toString());
    // Declared first so that it is destroyed last, after the pool reset and the parser, which both
    // still need the XML library.
    XercesGuard guard;
    XercesHelper::ParserPtr parser = XercesHelper::createParser();
    // The parsed document belongs to the parser's pool and is freed by this reset on every way
    // out, exceptions included. No node pointer may leave the function; the texts are copied into
    // strings before.
    struct PoolReset {
        DOMLSParser& parser;
        ~PoolReset() { parser.resetDocumentPool(); }
    } reset{*parser};

    DOMDocument* document = nullptr;
    try {
        document = XercesHelper::readDocumentFromStream(*parser, part.getInputStream(), false, u"", u"");
    } catch (const InvalidXMLDocument& e) {
        throw InvalidPartContent("The core properties part " + partName + " is not well-formed: " + e.what());
    }
    const DOMElement* root = document->getDocumentElement();
    if (!isNamed(*root, CP_NS, ROOT_ELEMENT)) {
        throw InvalidPartContent("The core properties part " + partName + " has no core properties root element");
    }

    CoreProperties properties;
    // The setter runs for any element present, even one with empty text, so an absent property
    // stays distinct from an empty one.
    for (const StringProperty& property : STRING_PROPERTIES) {
        if (const DOMElement* element = findChild(*root, property.name.ns, property.name.localName)) {
            (properties.*property.set)(textOf(*element));
        }
    }
    for (const TimeProperty& property : TIME_PROPERTIES) {
        const DOMElement* element = findChild(*root, property.name.ns, property.name.localName);
        if (!element) continue;
        const std::u16string text = textOf(*element);
        const boost::posix_time::ptime time = parseW3CDTF(text);
        // One unreadable time rejects the whole part instead of dropping the property silently,
        // which the next update would make permanent.
        if (time.is_special()) {
            throw InvalidPartContent("The core properties part " + partName + " holds an invalid time in " +
                                     opc::toUDEString(qualified(property.name)) + ": " + opc::toUDEString(text));
        }
        (properties.*property.set)(time);
    }
    if (const DOMElement* element = findChild(*root, CP_NS, KEYWORDS_ELEMENT)) {
        CoreProperties::Keywords keywords;
        readKeywords(*element, keywords);
        properties.setKeywords(keywords);
    }
    return properties;
}

// ---------------------------------------------------------------------------------------
// Writing

DOMElement* appendChild(DOMDocument& document, DOMElement& parent, const Name& name) {
    // The document owns the element, so callers must not delete it and may use it only while the
    // document lives.
    DOMElement* element = document.createElementNS(name.ns, qualified(name).c_str());
    parent.appendChild(element);
    return element;
}

// The counterpart of readKeywords. A single keyword without language is written as plain text,
// anything else as one value element per keyword. The language goes on the value and never on the
// keywords element, so each pair reads back with its own language.
void writeKeywords(DOMDocument& document, DOMElement& root, const CoreProperties::Keywords& keywords) {
    if (keywords.empty()) return;
    DOMElement* element = appendChild(document, root, {CP_NS, u"cp", KEYWORDS_ELEMENT});
    if (keywords.size() == 1 && keywords.front().first.empty()) {
        XercesHelper::setElementText(*element, keywords.front().second);
        return;
    }
    for (const CoreProperties::Keyword& keyword : keywords) {
        DOMElement* value = appendChild(document, *element, {CP_NS, u"cp", VALUE_ELEMENT});
        if (!keyword.first.empty()) {
            // setAttributeNS takes a null-terminated string, so a NUL inside the language would
            // cut it short unnoticed.
            detail::refuseNul(keyword.first);
            value->setAttributeNS(XML_NS, u"xml:lang", keyword.first.c_str());
        }
        XercesHelper::setElementText(*value, keyword.second);
    }
}

/// The document of the properties; the XML library must be initialised while it lives.
XercesHelper::DocumentPtr makeCorePropertiesDocument(const CoreProperties& properties) {
    XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    try {
        document->setXmlStandalone(true);
        DOMElement* root = document->createElementNS(CP_NS, u"cp:coreProperties");
        document->appendChild(root);
        // Declared once on the root; xsi:type names the dcterms prefix in a value, which the
        // writer's own declarations would not cover.
        root->setAttributeNS(XMLNS_NS, u"xmlns:cp", CP_NS);
        root->setAttributeNS(XMLNS_NS, u"xmlns:dc", DC_NS);
        root->setAttributeNS(XMLNS_NS, u"xmlns:dcterms", DCTERMS_NS);
        root->setAttributeNS(XMLNS_NS, u"xmlns:dcmitype", u"http://purl.org/dc/dcmitype/");
        root->setAttributeNS(XMLNS_NS, u"xmlns:xsi", XSI_NS);

        // Unset properties write nothing; a property set to an empty string still gets its
        // element.
        auto writeString = [&](const StringProperty& property) {
            if (const auto& value = (properties.*property.get)()) {
                XercesHelper::setElementText(*appendChild(*document, *root, property.name), *value);
            }
        };
        // Special times are skipped like unset ones: formatW3CDTF has no form for them.
        auto writeTime = [&](const TimeProperty& property) {
            const auto& value = (properties.*property.get)();
            if (!value || value->is_special()) return;
            DOMElement* element = appendChild(*document, *root, property.name);
            if (property.typed) element->setAttributeNS(XSI_NS, u"xsi:type", W3CDTF_TYPE);
            XercesHelper::setElementText(*element, formatW3CDTF(*value));
        };
        // The sequence is fixed here and not by the tables alone, because keywords go between
        // creator and description and the times between revision and category. Reading looks
        // elements up by name and does not depend on it.
        writeString(STRING_PROPERTIES[0]);  // title
        writeString(STRING_PROPERTIES[1]);  // subject
        writeString(STRING_PROPERTIES[2]);  // creator
        writeKeywords(*document, *root, properties.getKeywords());
        writeString(STRING_PROPERTIES[3]);  // description
        writeString(STRING_PROPERTIES[4]);  // lastModifiedBy
        writeString(STRING_PROPERTIES[5]);  // revision
        for (const TimeProperty& property : TIME_PROPERTIES) writeTime(property);
        // Covers category, at index 6, to the end of the table.
        for (std::size_t i = 6; i < sizeof STRING_PROPERTIES / sizeof STRING_PROPERTIES[0]; ++i) {
            writeString(STRING_PROPERTIES[i]);
        }
    } catch (const DOMException& e) {
        // DOMException does not derive from std::exception, so it is translated before it can
        // reach callers that know nothing of Xerces.
        throw InvalidXMLDocument("XML error: " + opc::toUDEString(e.getMessage() ? e.getMessage() : u""));
    }
    return document;
}

/// The document as the bytes of the part: written in memory first, so that a writer failure
/// leaves the part as it was.
opc::ByteArray serialize(DOMDocument& document) {
    opc::ByteArray bytes;
    opc::ByteArrayOutAdaptor out(bytes);
    XercesHelper::WriterPtr writer = XercesHelper::createWriter();
    try {
        XercesHelper::writeDocumentToStream(*writer, document, out);
    } catch (const InvalidXMLDocument& e) {
        // A value the document cannot carry, reported as the serializers of parts report it.
        throw InvalidPartContent(e.what());
    }
    return bytes;
}

void replaceContent(Part& part, const opc::ByteArray& bytes) {
    // An output stream handed out since the last read would extend the content; a read first
    // makes the next one replace it.
    opc::InputStream& in = part.getInputStream();
    // The byte itself is not used; only the act of reading counts.
    std::uint8_t probe = 0;
    in.reset();
    in.read(&probe, 1);
    in.reset();
    opc::OutputStream& out = part.getOutputStream();
    out.write(bytes.data(), bytes.size());
    out.flush();
}

/// The part that the standard relationship names; empty when the package has none.
boost::optional<PartName> corePropertiesPartName(Package& package) {
    // When several relationships have this type, the first one decides and the others are ignored.
    const std::vector<Relationship> relationships =
        package.getRelationshipsByType(PackageHelper::getCorePropertiesRelationshipType());
    if (relationships.empty()) return boost::none;
    const Relationship& relationship = relationships.front();
    // An external target is not a part of this package, so it can be neither read nor replaced
    // here.
    if (relationship.getTargetMode() == TargetMode::External) {
        throw InvalidPartContent("The core properties relationship " + opc::toUDEString(relationship.getID()) +
                                 " points outside the package: " +
                                 opc::toUDEString(relationship.getTargetURI().toString()));
    }
    return PartName(relationship.getTargetURI());
}

// Serves both public update functions. relationshipId matters only when the package has no core
// properties relationship yet; an existing one is kept with its id.
void createOrUpdate(Package& package, const CoreProperties& properties, const std::u16string& relationshipId) {
    // A value that cannot be written is refused before the package is touched.
    XercesGuard guard;
    // The temporary document lives until the end of this statement, so it is released while the
    // guard still holds the library.
    const opc::ByteArray content = serialize(*makeCorePropertiesDocument(properties));

    boost::optional<PartName> name = corePropertiesPartName(package);
    // Remembered before the default name is filled in, since from then on name is set in both
    // cases. A relationship whose part is missing counts as related: the part is created under the
    // related name and no second relationship is added.
    const bool related = static_cast<bool>(name);
    if (!name) name = PartName(std::u16string(DEFAULT_PART_NAME));
    const ContentType contentType(PackageHelper::getCorePropertiesContentType());
    if (related && package.hasPart(*name)) {
        // Some writers give the part a general XML type; whatever else the relationship names
        // is another part, and writing over it would destroy it.
        Part part = package.getPart(*name);
        // A matching content type is accepted without parsing, so damaged core properties can
        // still be overwritten. With any other type the content must prove itself; a part accepted
        // that way keeps its content type.
        if (part.getContentType() != contentType) {
            try {
                // The result is dropped; only whether it throws matters.
                readCoreProperties(part);
            } catch (const InvalidPartContent&) {
                throw InvalidPartContent("The core properties relationship names the part " +
                                         opc::toUDEString(name->toString()) + " of content type " +
                                         opc::toUDEString(part.getContentType().toString()) +
                                         ", which holds no core properties");
            }
        }
    }
    // A part of the right content type under the usual name is reused and merely gains the
    // relationship.
    if (!related && package.hasPart(*name) && package.getPart(*name).getContentType() != contentType) {
        // Another part holds the usual name: take the first free numbered one beside it.
        for (int i = 1;; ++i) {
            // Tries /docProps/core1.xml, then core2.xml and so on, until a name is free.
            name = PartName(u"/docProps/core" + opc::toString(std::to_string(i), false) + u".xml");
            if (!package.hasPart(*name)) break;
        }
    }
    Part part = package.hasPart(*name)
                    ? package.getPart(*name)
                    : package.createPart(*name, contentType, StandardPartInfo(CompressionType::Deflate, 0));
    replaceContent(part, content);
    // Added last, so that a failure while writing leaves no new relationship to a part without its
    // content.
    if (!related) {
        package.createInternalRelationship(PackageHelper::getCorePropertiesRelationshipType(), name->getURI(),
                                           relationshipId);
    }
}

}  // namespace

// Returns empty properties, not an error, for a package without any. An external target or
// unreadable content throws InvalidPartContent.
CoreProperties PackageHelper::getCoreProperties(Package& package) {
    const boost::optional<PartName> name = corePropertiesPartName(package);
    // A relationship to a part that is not there leaves the properties absent; the next
    // update writes the part.
    if (!name || !package.hasPart(*name)) return CoreProperties();
    Part part = package.getPart(*name);
    return readCoreProperties(part);
}

void PackageHelper::createOrUpdateCoreProperties(Package& package, const CoreProperties& properties) {
    createOrUpdate(package, properties, std::u16string());
}

void PackageHelper::createOrUpdateCorePropertiesWithCustomRelationshipID(Package& package,
                                                                         const CoreProperties& properties,
                                                                         const std::u16string& relationshipId) {
    createOrUpdate(package, properties, relationshipId);
}

// The static is built once, on first use, so the returned reference stays valid for callers to
// keep.
const std::u16string& PackageHelper::getCorePropertiesRelationshipType() {
    static const std::u16string type(
        u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties");
    return type;
}

const std::u16string& PackageHelper::getCorePropertiesContentType() {
    static const std::u16string type(u"application/vnd.openxmlformats-package.core-properties+xml");
    return type;
}

}  // namespace model
}  // namespace opc
