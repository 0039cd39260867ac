/*
 * Holds DomWriter to byte-for-byte agreement with the Xerces DOMLSSerializer. Builder functions
 * fill DOM documents, which the fixture writes three ways: by the serializer for the expected
 * bytes, through XercesHelper::writeDocumentToStream, and by DomWriter alone. CountingSerializer
 * reveals which path the helper chose, so equal bytes cannot come from a silent fall-back to the
 * serializer. Fixed, parsed and randomly built documents must take the fast path, while a separate
 * table of node kinds and configurations must go to the serializer. The last test has the output
 * stream fail part way.
 */
#include "DomWriter.h"

#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/model/XercesHelper.h>
#include <qxtest/Expect.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace opc::model;
using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::XMLUni;

namespace {

// XML_NS and XMLNS_NS have to be the exact reserved URIs: DomWriter compares an attribute's
// namespace with XMLUni's constants to tell declarations and xml: attributes from ordinary
// prefixed ones.
const XMLCh MANIFEST_NS[] = u"urn:test:manifest";
const XMLCh CP_NS[] = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const XMLCh DC_NS[] = u"http://purl.org/dc/elements/1.1/";
const XMLCh DCTERMS_NS[] = u"http://purl.org/dc/terms/";
const XMLCh XSI_NS[] = u"http://www.w3.org/2001/XMLSchema-instance";
const XMLCh XML_NS[] = u"http://www.w3.org/XML/1998/namespace";
const XMLCh XMLNS_NS[] = u"http://www.w3.org/2000/xmlns/";

// Every character the escaping and the encoding treat apart, a pair above U+FFFF among them.
const std::u16string SPECIALS =
    u"&<>\"' \t\r\n x\u007f\u0080\u0085\u00e9\u07ff\u0800\u2028\ud7ff\ue000\ufffd\U0001F600\U0010FFFF";

class CollectingTarget : public xercesc::XMLFormatTarget {
public:
    // DomWriter hands over its buffer in chunks, so the bytes are appended; assigning them would
    // keep only the last chunk of a long document.
    void writeChars(const XMLByte* const bytes, const XMLSize_t count, xercesc::XMLFormatter* const) override {
        text.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string text;
};

xercesc::DOMImplementation& implementation() {
    return *xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
}

/// What the XML library's serializer writes, with the configuration it has.
std::string serializerBytes(xercesc::DOMLSSerializer& serializer, const DOMDocument& document) {
    CollectingTarget target;
    // DOM load/save objects are given back with release(), not delete, hence the custom deleter.
    std::unique_ptr<xercesc::DOMLSOutput, XercesHelper::Releaser> output(implementation().createLSOutput());
    // An encoding set on the output takes precedence over one the document carries, so a parsed
    // document is compared in UTF-8 too.
    output->setEncoding(u"UTF-8");
    output->setByteStream(&target);
    // A failed write is recorded without stopping the test; the comparison that follows then runs
    // on whatever bytes arrived.
    EXPECT_TRUE(serializer.write(&document, output.get()));
    return target.text;
}

// Goes round writeDocumentToStream and its checks, so the preconditions of DomWriter::write rest
// on the caller. The text is complete on return because write() drains its buffer before it
// flushes; the destructor does not drain.
std::string writerBytes(const DOMDocument& document) {
    CollectingTarget target;
    detail::DomWriter(target).write(document);
    return target.text;
}

/// Passes everything to the serializer it wraps and counts the documents it is asked to write.
class CountingSerializer : public xercesc::DOMLSSerializer {
public:
    // Keeps a reference only, so the wrapped serializer must outlive this object.
    explicit CountingSerializer(xercesc::DOMLSSerializer& serializer) : serializer_(serializer) {}
    // DomWriter::handlesConfiguration decides from getDomConfig() and getFilter(). Both have to
    // answer for the wrapped serializer, or the choice would be made for some other configuration.
    xercesc::DOMConfiguration* getDomConfig() override { return serializer_.getDomConfig(); }
    void setNewLine(const XMLCh* const newLine) override { serializer_.setNewLine(newLine); }
    void setFilter(xercesc::DOMLSSerializerFilter* filter) override { serializer_.setFilter(filter); }
    const XMLCh* getNewLine() const override { return serializer_.getNewLine(); }
    xercesc::DOMLSSerializerFilter* getFilter() const override { return serializer_.getFilter(); }
    bool write(const xercesc::DOMNode* node, xercesc::DOMLSOutput* const destination) override {
        ++writes;
        return serializer_.write(node, destination);
    }
    bool writeToURI(const xercesc::DOMNode* node, const XMLCh* uri) override {
        ++writes;
        return serializer_.writeToURI(node, uri);
    }
    XMLCh* writeToString(const xercesc::DOMNode* node, xercesc::MemoryManager* manager) override {
        ++writes;
        return serializer_.writeToString(node, manager);
    }
    // Does nothing because helperBytes keeps this object on the stack and the wrapped serializer
    // belongs to someone else.
    void release() override {}

    // Raised by all three ways of writing, so a fall-back is noticed whichever of them is called.
    int writes = 0;

private:
    xercesc::DOMLSSerializer& serializer_;
};

/// What writeDocumentToStream writes, and whether it had the serializer write it.
std::string helperBytes(xercesc::DOMLSSerializer& serializer, DOMDocument& document, bool& bySerializer) {
    // The flag is set only after writeDocumentToStream returns; if that throws, bySerializer keeps
    // the caller's value.
    CountingSerializer counting(serializer);
    opc::ByteArray bytes;
    opc::ByteArrayOutAdaptor out(bytes);
    XercesHelper::writeDocumentToStream(counting, document, out);
    bySerializer = counting.writes != 0;
    return std::string(bytes.begin(), bytes.end());
}

/// Equal, or where the two first differ, with a little of each around it.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
    // Avoids dumping two documents of possibly megabytes into the test log, as a plain equality
    // expectation would.
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    // Starts up to 40 bytes before the difference: at = 100 gives from = 60 and shows bytes 60 to
    // 159, at = 10 gives from = 0. As from never exceeds at, and at never exceeds either size,
    // substr cannot throw even when one string is a prefix of the other.
    const std::size_t from = at < 40 ? 0 : at - 40;
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at byte " << at
                                         << ":\n  written:  " << actual.substr(from, 100)
                                         << "\n  expected: " << expected.substr(from, 100);
}

// --- Documents shaped as the library writes them -----------------------------------------

struct Entry {
    // An empty permissions or date means that manifest() leaves the attribute out, not that it is
    // written with an empty value.
    std::u16string name, content, type, permissions, date;
};

// Builds either manifest format; v1 selects the other two attribute names on the root and drops
// its version. Root and entries share one namespace, so the default declaration belongs on the
// root alone and each entry finds it active.
void manifest(DOMDocument& document, const XMLCh* ns, bool v1, const std::vector<Entry>& entries) {
    document.setXmlStandalone(true);
    DOMElement& root = *XercesHelper::appendElementNS(document, ns, u"fileEntries");
    XercesHelper::setElementAttribute(root, v1 ? u"platform" : u"createdByPlatform", u"Linux");
    XercesHelper::setElementAttribute(root, v1 ? u"encoding" : u"createdByEncoding", u"UTF-8");
    if (!v1) XercesHelper::setElementAttribute(root, u"version", u"2.0");
    for (const Entry& entry : entries) {
        DOMElement& element = *XercesHelper::appendElementNS(root, ns, u"fileEntry");
        XercesHelper::setElementAttribute(element, u"name", entry.name);
        XercesHelper::setElementAttribute(element, u"content", entry.content);
        XercesHelper::setElementAttribute(element, u"type", entry.type);
        if (!entry.permissions.empty()) XercesHelper::setElementAttribute(element, u"permissions", entry.permissions);
        if (!entry.date.empty()) XercesHelper::setElementAttribute(element, u"date", entry.date);
    }
}

// Each awkward name lands in an attribute value, where the rules differ from text. The tab, CR and
// LF name comes out as /tab&#x9;here&#xD;&#xA;newline, and in the name with punctuation & < and
// the double quote become references while > and the apostrophe stay.
const std::vector<Entry> MIXED_ENTRIES = {
    {u"/src/main.cpp", u"/fsroot/src/main.cpp", u"File", u"rw-r--r--", u"2024-05-01T12:30:00Z"},
    {u"/empty folder", u"empty%20folder", u"Folder", u"rwxr-xr-x", u""},
    {u"/link", u"../target.txt", u"SymLink", u"", u"2024-05-01T12:30:00Z"},
    {u"/\u00fcber/\u65e5\u672c\u8a9e.txt", u"/fsroot/\u00fcber/\u65e5\u672c\u8a9e.txt", u"File", u"", u""},
    {u"/a&b<c>\"d'e.txt", u"/fsroot/a&b<c>\"d'e.txt", u"File", u"", u""},
    {u"/tab\there\r\nnewline", u"/fsroot/x", u"File", u"", u""},
    {u"/smile\U0001F600.txt", u"/fsroot/smile\U0001F600.txt", u"File", u"", u""},
};

// Makes documents that outgrow the writer's buffer. An entry takes more than 132 bytes once
// written, so 5000 of them exceed 660,000 bytes, over twice the 262,144 of kBufferSize.
std::vector<Entry> manyEntries(std::size_t count) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string digits = std::to_string(i);
        // Widening char by char is right only because decimal digits are ASCII.
        const std::u16string n(digits.begin(), digits.end());
        entries.push_back({u"/project/m\u00f6dule" + n + u"/file" + n + u".txt", u"/fsroot/file" + n, u"File",
                           u"rw-r--r--", u"2024-05-01T12:30:00Z"});
    }
    return entries;
}

void qxCoreProperties(DOMDocument& document, const std::u16string& release) {
    const XMLCh ns[] = u"urn:test:coreProperties";
    document.setXmlStandalone(true);
    DOMElement& root = *XercesHelper::appendElementNS(document, ns, u"qxcoreProperties");
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, ns, u"contentType"), u"application/x-test");
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, ns, u"contentTypeFriendlyName"),
                                 u"Test <&> \u00e9");
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, ns, u"keldarRelease"), release);
}

void coreExtension(DOMDocument& document, bool withVersion) {
    const XMLCh ns[] = u"urn:test:corePropertiesExtension";
    document.setXmlStandalone(true);
    DOMElement& root = *XercesHelper::appendElementNS(document, ns, u"qxcoreProperties");
    // Without the version the root has no child, which makes the writer end it with the short
    // empty-element form.
    if (withVersion) XercesHelper::setElementText(*XercesHelper::appendElementNS(root, ns, u"keldarVersion"), u"3.1");
}

// Takes the whole qualified name and adds no xmlns attribute, so whether a declaration appears
// depends on what the writer finds in scope. The element is appended at once and belongs to the
// document.
DOMElement* prefixed(DOMDocument& document, DOMElement& parent, const XMLCh* ns, const XMLCh* qualifiedName) {
    DOMElement* element = document.createElementNS(ns, qualifiedName);
    parent.appendChild(element);
    return element;
}

void opcCoreProperties(DOMDocument& document) {
    document.setXmlStandalone(true);
    DOMElement* root = document.createElementNS(CP_NS, u"cp:coreProperties");
    document.appendChild(root);
    // The writer has already declared cp for the root's own name when it meets this attribute, so
    // it skips it. The other declarations are written as attributes and bound, which lets the dc:,
    // dcterms: and xsi: names below go without declarations of their own.
    root->setAttributeNS(XMLNS_NS, u"xmlns:cp", CP_NS);
    root->setAttributeNS(XMLNS_NS, u"xmlns:dc", DC_NS);
    root->setAttributeNS(XMLNS_NS, u"xmlns:dcterms", DCTERMS_NS);
    root->setAttributeNS(XMLNS_NS, u"xmlns:dcmitype", u"http://purl.org/dc/dcmitype/");
    root->setAttributeNS(XMLNS_NS, u"xmlns:xsi", XSI_NS);
    XercesHelper::setElementText(*prefixed(document, *root, DC_NS, u"dc:title"), u"Title & \"quotes\"");
    DOMElement* keywords = prefixed(document, *root, CP_NS, u"cp:keywords");
    DOMElement* value = prefixed(document, *keywords, CP_NS, u"cp:value");
    // The reserved xml prefix is written with no declaration, unlike the xsi prefix further down,
    // which relies on the one at the root.
    value->setAttributeNS(XML_NS, u"xml:lang", u"en-GB");
    XercesHelper::setElementText(*value, u"one");
    XercesHelper::setElementText(*prefixed(document, *keywords, CP_NS, u"cp:value"), u"two");
    DOMElement* created = prefixed(document, *root, DCTERMS_NS, u"dcterms:created");
    created->setAttributeNS(XSI_NS, u"xsi:type", u"dcterms:W3CDTF");
    XercesHelper::setElementText(*created, u"2024-05-01T12:30:00Z");
}

void contentTypes(DOMDocument& document) {
    const XMLCh ns[] = u"http://schemas.openxmlformats.org/package/2006/content-types";
    document.setXmlStandalone(true);
    DOMElement& root = *XercesHelper::appendElementNS(document, ns, u"Types");
    DOMElement& rels = *XercesHelper::appendElementNS(root, ns, u"Default");
    XercesHelper::setElementAttribute(rels, u"Extension", u"rels");
    XercesHelper::setElementAttribute(rels, u"ContentType",
                                      u"application/vnd.openxmlformats-package.relationships+xml");
    // override is a keyword only in certain places of a declaration, so it is a valid variable
    // name here.
    DOMElement& override = *XercesHelper::appendElementNS(root, ns, u"Override");
    XercesHelper::setElementAttribute(override, u"PartName", u"/docProps/core.xml");
    XercesHelper::setElementAttribute(override, u"ContentType", u"application/x-test; charset=\"utf-8\"");
}

void relationships(DOMDocument& document) {
    const XMLCh ns[] = u"http://schemas.openxmlformats.org/package/2006/relationships";
    document.setXmlStandalone(true);
    DOMElement& root = *XercesHelper::appendElementNS(document, ns, u"Relationships");
    DOMElement& inner = *XercesHelper::appendElementNS(root, ns, u"Relationship");
    XercesHelper::setElementAttribute(inner, u"Id", u"rId1");
    XercesHelper::setElementAttribute(inner, u"Type", u"http://example.com/type");
    XercesHelper::setElementAttribute(inner, u"Target", u"/docProps/core.xml");
    DOMElement& outer = *XercesHelper::appendElementNS(root, ns, u"Relationship");
    XercesHelper::setElementAttribute(outer, u"Id", u"rId2");
    XercesHelper::setElementAttribute(outer, u"Type", u"http://example.com/type");
    XercesHelper::setElementAttribute(outer, u"Target", u"http://example.com/a?b=1&c=<2>");
    XercesHelper::setElementAttribute(outer, u"TargetMode", u"External");
}

// --- Edge documents --------------------------------------------------------------------------

void deep(DOMDocument& document, int levels) {
    // Every level has the same namespace, so only the outermost declares it. With 2000 levels the
    // text at the bottom is followed by 2000 end tags, written by one loop that climbs through the
    // parents and drops one namespace table per step.
    DOMElement* element = XercesHelper::appendElementNS(document, u"urn:deep", u"d");
    for (int i = 1; i < levels; ++i) element = XercesHelper::appendElementNS(*element, u"urn:deep", u"d");
    XercesHelper::setElementText(*element, u"bottom");
}

void namespaces(DOMDocument& document) {
    // The children below share this root but test separate scopes. What one child binds must be
    // gone when its next sibling starts, so moving or nesting them changes what is tested.
    DOMElement* root = document.createElementNS(u"urn:a", u"a:root");
    document.appendChild(root);
    root->setAttributeNS(u"urn:b", u"b:attr", u"1");       // declared on the spot
    root->setAttributeNS(u"urn:b", u"b:other", u"2");      // already declared
    root->setAttributeNS(XMLNS_NS, u"xmlns:a", u"urn:a");  // the element's own: once
    root->setAttributeNS(XMLNS_NS, u"xmlns:unused", u"urn:u");
    root->setAttributeNS(XML_NS, u"xml:space", u"preserve");  // the xml prefix is never declared
    root->setAttributeNS(nullptr, u"plain", u"3");
    // Prefix a already stands for urn:a here. The lookup compares only the innermost binding that
    // has a URI, finds a different one, and so the element declares a for urn:other-a itself.
    DOMElement* rebound = prefixed(document, *root, u"urn:other-a", u"a:rebound");
    rebound->setAttributeNS(u"urn:a", u"a:attr", u"back to the first");
    // Finds the root's xmlns:unused, which was bound when it was written as an attribute, so no
    // new declaration is needed.
    prefixed(document, *rebound, u"urn:u", u"unused:child");
    DOMElement* defaulted = prefixed(document, *root, u"urn:default", u"d");
    DOMElement* none = prefixed(document, *defaulted, nullptr, u"none");  // xmlns=""
    // Also gets xmlns="", although its parent has it. A binding to no namespace counts as absent,
    // so the lookup passes over the parent's and reaches urn:default, which does not match.
    prefixed(document, *none, nullptr, u"stillNone");
    // createElement makes a node without namespace or prefix, which the writer treats like the
    // elements made with a null namespace above.
    none->appendChild(document.createElement(u"levelOne"));
    defaulted->appendChild(document.createElement(u"levelOneUnderDefault"));
    DOMElement* conflicting = prefixed(document, *root, u"urn:x", u"x");
    // The element has bound the empty prefix to urn:x in its own table, and a declaration found
    // there already is left out.
    conflicting->setAttributeNS(XMLNS_NS, u"xmlns", u"urn:y");  // loses to the element's own
    DOMElement* declaredDefault = prefixed(document, *root, u"urn:z", u"p:z");
    declaredDefault->setAttributeNS(XMLNS_NS, u"xmlns", u"urn:q");  // not taken as the default
    prefixed(document, *declaredDefault, nullptr, u"unqualified");
    prefixed(document, *declaredDefault, u"urn:z", u"p:same");
    // The parent's attribute is bound under the name "xmlns", so a lookup of the empty prefix
    // misses it and this child declares urn:q again.
    prefixed(document, *declaredDefault, u"urn:q", u"q");
    // The tables of the earlier siblings are closed by now. No default namespace is in scope, so
    // this element must come out without xmlns="", which would appear if a binding had leaked.
    DOMElement* levelOne = document.createElement(u"old");
    levelOne->setAttribute(u"old", u"attribute");
    root->appendChild(levelOne);
}

void specialCharacters(DOMDocument& document) {
    // The URI itself needs escaping, since the writer produces the declaration from the element's
    // namespace: it becomes xmlns="urn:ns&amp;&lt;&quot;'>&#x9;".
    DOMElement* root = XercesHelper::appendElementNS(document, u"urn:ns&<\"'>\t", u"r");
    XercesHelper::setElementAttribute(*root, u"value", SPECIALS);
    // Names are encoded without escapes but still need UTF-8: each accented letter here takes two
    // bytes, and each character of the name further down takes three.
    XercesHelper::setElementAttribute(*root, u"\u00e9l\u00e9ment", u"\u00e9");
    root->setAttributeNS(u"urn:p&\"", u"p:attr", SPECIALS.c_str());
    XercesHelper::setElementText(*root, SPECIALS);
    DOMElement* named = XercesHelper::appendElementNS(*root, u"urn:n", u"\u65e5\u672c");
    // Sequences that look like the end of a CDATA section or an instruction need only the usual
    // text escape: each > becomes &gt; and the dashes stay.
    XercesHelper::setElementText(*named, u"]]> -- ?>");
}

void splitText(DOMDocument& document) {
    DOMElement* root = XercesHelper::appendElementNS(document, nullptr, u"r");
    root->appendChild(document.createTextNode(u"one "));
    // An empty text node adds no bytes and must not end the walk over its siblings.
    root->appendChild(document.createTextNode(u""));
    XercesHelper::appendElementNS(*root, nullptr, u"between");
    root->appendChild(document.createTextNode(u" two"));
    // The empty text still counts as a child, so this element gets separate start and end tags,
    // while the one named between gets the short form.
    XercesHelper::appendElementNS(*root, nullptr, u"withEmptyText")->appendChild(document.createTextNode(u""));
    XercesHelper::setElementAttribute(*root, u"empty", u"");
}

// Long values whose pairs and references straddle the writer's buffer.
void longValues(DOMDocument& document) {
    // The size counts UTF-16 units, but a group of five (a pair, &, an accented letter and CR) is
    // written as 4 + 5 + 2 + 5 = 16 bytes. One value therefore fills the buffer more than nine
    // times, and encode() has to stop and resume within it.
    std::u16string text = u"x";
    while (text.size() < 3 * detail::DomWriter::kBufferSize) text += u"\U0001F600&\u00e9\r";
    DOMElement* root = XercesHelper::appendElementNS(document, nullptr, u"r");
    XercesHelper::setElementAttribute(*root, u"a", text);
    // Dropping the leading x moves every group by a byte against the attribute value, so text and
    // attribute start from different alignments.
    XercesHelper::setElementText(*root, text.substr(1));
}

struct DocumentCase {
    const char* name;
    std::function<void(DOMDocument&)> build;
};

// Each document must hold only elements and text, with at most one text per attribute, because
// expectSerializerBytes also demands that the serializer is not used. Other kinds of node belong
// in the table of the test for what goes to the serializer.
const DocumentCase DOCUMENTS[] = {
    {"manifest with files, folders, links and hard names",
     [](DOMDocument& d) { manifest(d, MANIFEST_NS, false, MIXED_ENTRIES); }},
    {"manifest in the first format", [](DOMDocument& d) { manifest(d, u"urn:test:manifest1", true, MIXED_ENTRIES); }},
    {"manifest without entries", [](DOMDocument& d) { manifest(d, MANIFEST_NS, false, {}); }},
    {"manifest of 5000 entries", [](DOMDocument& d) { manifest(d, MANIFEST_NS, false, manyEntries(5000)); }},
    {"core properties", [](DOMDocument& d) { qxCoreProperties(d, u"2024 \U0001F600"); }},
    {"core properties with an empty value", [](DOMDocument& d) { qxCoreProperties(d, u""); }},
    {"core properties extension", [](DOMDocument& d) { coreExtension(d, true); }},
    {"core properties extension without version", [](DOMDocument& d) { coreExtension(d, false); }},
    {"package core properties", opcCoreProperties},
    {"content types", contentTypes},
    {"relationships", relationships},
    {"no element at all", [](DOMDocument&) {}},
    {"empty root, not standalone", [](DOMDocument& d) { XercesHelper::appendElementNS(d, nullptr, u"a"); }},
    {"deep nesting", [](DOMDocument& d) { deep(d, 2000); }},
    {"prefixes, defaults and redeclarations", namespaces},
    {"special characters in names, values and text", specialCharacters},
    {"text in pieces and empty texts", splitText},
    {"values longer than the buffer", longValues},
};

class DomWriterTest : public ::testing::Test {
protected:
    /// The writer takes the document and gives the serializer's bytes, alone and through
    /// writeDocumentToStream.
    void expectSerializerBytes(DOMDocument& document) {
        const std::string expected = serializerBytes(*serializer, document);
        // Starts as true, so the check below passes only if the helper really reported that the
        // serializer stayed idle.
        bool bySerializer = true;
        EXPECT_TRUE(sameBytes(helperBytes(*serializer, document, bySerializer), expected));
        EXPECT_FALSE(bySerializer) << "the document went to the serializer";
        // Shows that the writer alone gives the same bytes, apart from whatever the helper does
        // around it.
        EXPECT_TRUE(sameBytes(writerBytes(document), expected));
    }

    // Declared before the serializer on purpose: members are destroyed in reverse order, so the
    // serializer is released while the guard still exists.
    XercesGuard guard;
    XercesHelper::WriterPtr serializer = XercesHelper::createWriter();
};

TEST_F(DomWriterTest, DocumentsAreWrittenAsTheSerializerWritesThem) {
    for (const DocumentCase& c : DOCUMENTS) {
        SCOPED_TRACE(c.name);
        XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        c.build(*document);
        expectSerializerBytes(*document);
    }
}

TEST_F(DomWriterTest, ReadDocumentIsWrittenAsTheSerializerWritesItDefaultsLeftOut) {
    // The grammar adds the attribute "kind" where it is absent; such an attribute is not
    // specified, and the serializer leaves it out.
    const std::string schema =
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:test:list' "
        "xmlns='urn:test:list' elementFormDefault='qualified'>"
        "<xs:element name='list'><xs:complexType><xs:sequence>"
        "<xs:element name='item' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:simpleContent>"
        "<xs:extension base='xs:string'><xs:attribute name='kind' type='xs:string' default='plain'/>"
        "</xs:extension></xs:simpleContent></xs:complexType></xs:element>"
        "</xs:sequence><xs:anyAttribute namespace='##other' processContents='skip'/></xs:complexType></xs:element>"
        "</xs:schema>";
    // The first item has no kind, so the grammar supplies it; the second sets it and must keep it.
    // The character references turn into a tab, &, CR and > in the DOM, and writing has to turn
    // them back into references.
    const std::string text =
        "<?xml version='1.0' encoding='UTF-8'?>\n<l:list xmlns:l='urn:test:list' xmlns:x='urn:x' x:a='&#9;&amp;'>\n"
        "  <l:item>one &#xD; &gt;</l:item>\n  <l:item kind='special'>two</l:item>\n</l:list>\n";
    XercesHelper::ParserPtr parser = XercesHelper::createParser();
    // The source reads the string's bytes in place and the wrapper does not adopt the source, so
    // the schema text and both objects must stay alive until the grammar is loaded.
    xercesc::MemBufInputSource schemaSource(reinterpret_cast<const XMLByte*>(schema.data()), schema.size(), u"list.xsd",
                                            false);
    xercesc::Wrapper4InputSource schemaInput(&schemaSource, false);
    // The last argument puts the grammar into the parser's cache, and the parameter set next makes
    // the parse use that cache. Both are needed for the default attribute to appear.
    ASSERT_NE(parser->loadGrammar(&schemaInput, xercesc::Grammar::SchemaGrammarType, true), nullptr);
    parser->getDomConfig()->setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);
    opc::ByteArray bytes(text.begin(), text.end());
    opc::ByteArrayInAdaptor in(bytes);
    DOMDocument* document = XercesHelper::readDocumentFromStream(*parser, in, true, u"", u"");
    const xercesc::DOMAttr* kind =
        XercesHelper::getElement(*document->getDocumentElement(), u"item")->getAttributeNode(u"kind");
    // Without these two checks the test would also pass if no default had been added, and would
    // prove nothing about leaving it out.
    ASSERT_NE(kind, nullptr);
    ASSERT_FALSE(kind->getSpecified());

    expectSerializerBytes(*document);
    // Frees the documents the parser still owns, so it has to follow the last use of document and
    // kind.
    parser->resetDocumentPool();
}

// --- Random documents ---------------------------------------------------------------------------

class RandomDocument {
public:
    // The same seed gives the same document with the same standard library; the sequence of
    // mt19937 is standardised, but the results of uniform_int_distribution are not.
    explicit RandomDocument(unsigned seed) : random_(seed) {}

    void build(DOMDocument& document) {
        document.setXmlStandalone(pick(2) == 0);
        DOMElement* root = makeElement(document);
        document.appendChild(root);
        fill(document, *root, 0);
    }

private:
    // Gives 0 to count - 1. count must be at least 1, since 0 would wrap round to the largest
    // size_t.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    template <std::size_t N>
    const XMLCh* pickOf(const XMLCh* const (&choices)[N]) {
        return choices[pick(N)];
    }

    // Joins up to 11 pieces. SPECIALS has 25 units, so indexes 25 to 28 give abc. Index 21 is the
    // first half of U+1F600 and takes both halves, while index 22, the second half, adds nothing.
    // A lone surrogate is thus never produced; it is not an XML character, and the writer expects
    // characters already checked.
    std::u16string text() {
        std::u16string result;
        for (std::size_t i = pick(12); i > 0; --i) {
            const std::size_t at = pick(SPECIALS.size() + 4);
            if (at >= SPECIALS.size()) {
                result += u"abc";
            } else if (SPECIALS[at] >= 0xD800 && SPECIALS[at] <= 0xDBFF) {
                result += SPECIALS.substr(at, 2);
            } else if (SPECIALS[at] < 0xDC00 || SPECIALS[at] > 0xDFFF) {
                result += SPECIALS[at];
            }
        }
        return result;
    }

    const XMLCh* namespaceURI() {
        static const XMLCh* const uris[] = {nullptr, u"urn:a", u"urn:b", u"urn:c&\"<\t"};
        return pickOf(uris);
    }

    std::u16string qualifiedName(const XMLCh* ns, const XMLCh* localName) {
        static const XMLCh* const prefixes[] = {u"", u"p", u"q"};
        // The DOM refuses a prefix without a namespace, so a null namespace always gives a plain
        // name.
        const std::u16string prefix = ns ? pickOf(prefixes) : u"";
        return prefix.empty() ? std::u16string(localName) : prefix + u":" + localName;
    }

    DOMElement* makeElement(DOMDocument& document) {
        static const XMLCh* const names[] = {u"a", u"b", u"\u00e9l\u00e9ment", u"x\u4e00"};
        const XMLCh* localName = pickOf(names);
        // One element in eight is made without namespace support, as a separate way of having no
        // namespace.
        if (pick(8) == 0) return document.createElement(localName);
        const XMLCh* ns = namespaceURI();
        return document.createElementNS(ns, qualifiedName(ns, localName).c_str());
    }

    void addAttribute(DOMElement& element) {
        static const XMLCh* const names[] = {u"n", u"m", u"\u00fc"};
        static const XMLCh* const declared[] = {u"xmlns", u"xmlns:p", u"xmlns:q"};
        const std::u16string value = text();
        switch (pick(5)) {
            case 0:
                element.setAttributeNS(nullptr, pickOf(names), value.c_str());
                break;
            case 1: {
                const XMLCh* ns = namespaceURI();
                // Adds nothing for a null namespace, which the case above covers. With an empty
                // prefix it makes an attribute that has a namespace but no prefix, and the writer
                // declares nothing for that.
                if (ns) element.setAttributeNS(ns, qualifiedName(ns, pickOf(names)).c_str(), value.c_str());
                break;
            }
            case 2: {
                const XMLCh* ns = namespaceURI();
                // The URI is chosen independently of the element's name, so a declaration may
                // repeat, contradict or be unrelated to what the element and its other attributes
                // need.
                element.setAttributeNS(XMLNS_NS, pickOf(declared), ns ? ns : u"");
                break;
            }
            case 3:
                element.setAttributeNS(XML_NS, u"xml:lang", value.c_str());
                break;
            default:
                element.setAttribute(pickOf(names), value.c_str());
                break;
        }
    }

    void fill(DOMDocument& document, DOMElement& element, int depth) {
        for (std::size_t i = pick(4); i > 0; --i) {
            try {
                addAttribute(element);
            } catch (const xercesc::DOMException&) {
                // A combination the DOM refuses (xmlns:p=""): left out.
            }
        }
        // Elements at depth 5 still get attributes but no children, so a document is at most six
        // elements deep.
        if (depth >= 5) return;
        for (std::size_t i = pick(5); i > 0; --i) {
            if (pick(3) == 0) {
                element.appendChild(document.createTextNode(text().c_str()));
            } else {
                DOMElement* child = makeElement(document);
                element.appendChild(child);
                fill(document, *child, depth + 1);
            }
        }
    }

    std::mt19937 random_;
};

TEST_F(DomWriterTest, RandomDocumentsAreWrittenAsTheSerializerWritesThem) {
    const char* given = std::getenv("QXTEST_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : 20240501u;
    std::printf("DomWriter random documents: seed %u (set QXTEST_SEED to replay another)\n", seed);
    for (unsigned i = 0; i < 500; ++i) {
        // Document i uses seed + i, so a failure can be replayed alone: document 37 of seed 100 is
        // document 0 of seed 137.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", document " + std::to_string(i));
        XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        RandomDocument(seed + i).build(*document);
        expectSerializerBytes(*document);
        // Stops at the first document that differs, which keeps the log to one failure.
        if (HasFailure()) return;
    }
}

// --- What goes to the serializer ------------------------------------------------------------

class AcceptNothing : public xercesc::DOMLSSerializerFilter {
public:
    // The answer plays no part in the choice of path: the writer is ruled out as soon as any
    // filter is set.
    FilterAction acceptNode(const xercesc::DOMNode*) const override { return FILTER_REJECT; }
    ShowType getWhatToShow() const override { return SHOW_ALL; }
};

TEST_F(DomWriterTest, DocumentsAndConfigurationsOutsideWhatItWritesGoToTheSerializer) {
    // The serializer is given only a pointer to the filter, so the filter is declared ahead of the
    // serializers made in the loop and outlives them.
    AcceptNothing filter;
    const struct {
        const char* name;
        std::function<void(DOMDocument&, DOMElement&)> build;
        std::function<void(xercesc::DOMLSSerializer&)> configure;
    } cases[] = {
        {"comment", [](DOMDocument& d, DOMElement& r) { r.appendChild(d.createComment(u" note ")); }, nullptr},
        {"CDATA section", [](DOMDocument& d, DOMElement& r) { r.appendChild(d.createCDATASection(u"a]]>b")); },
         nullptr},
        {"processing instruction",
         [](DOMDocument& d, DOMElement&) {
             // Goes before the root, directly under the document, so the check of node kinds has
             // to cover that level too; DomWriter::write treats each child of the document as an
             // element.
             d.insertBefore(d.createProcessingInstruction(u"pi", u"x"), d.getFirstChild());
         },
         nullptr},
        {"attribute value in two texts",
         [](DOMDocument& d, DOMElement& r) { r.getAttributeNode(u"a")->appendChild(d.createTextNode(u" more")); },
         nullptr},
        {"entity reference in an attribute",
         [](DOMDocument& d, DOMElement& r) { r.getAttributeNode(u"a")->appendChild(d.createEntityReference(u"amp")); },
         nullptr},
        {"XML 1.1", [](DOMDocument& d, DOMElement&) { d.setXmlVersion(u"1.1"); }, nullptr},
        {"pretty printing", nullptr,
         [](xercesc::DOMLSSerializer& s) { s.getDomConfig()->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true); }},
        {"byte order mark", nullptr,
         [](xercesc::DOMLSSerializer& s) { s.getDomConfig()->setParameter(XMLUni::fgDOMWRTBOM, true); }},
        {"no XML declaration", nullptr,
         [](xercesc::DOMLSSerializer& s) { s.getDomConfig()->setParameter(XMLUni::fgDOMXMLDeclaration, false); }},
        {"default content kept", nullptr,
         [](xercesc::DOMLSSerializer& s) {
             // The writer skips attributes that are not specified, so it can stand in only for a
             // serializer that discards default content.
             s.getDomConfig()->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, false);
         }},
        {"entities expanded", nullptr,
         [](xercesc::DOMLSSerializer& s) { s.getDomConfig()->setParameter(XMLUni::fgDOMWRTEntities, false); }},
        {"filter", nullptr, [&](xercesc::DOMLSSerializer& s) { s.setFilter(&filter); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XercesHelper::WriterPtr configured = XercesHelper::createWriter();
        // A nullptr in the table makes an empty std::function, which tests false; such a case
        // changes only the document or only the configuration.
        if (c.configure) c.configure(*configured);
        XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        DOMElement* root = XercesHelper::appendElementNS(*document, u"urn:r", u"r");
        // The attribute cases look this one up by name and append to it; the node they add beside
        // its text is what the writer does not cover.
        XercesHelper::setElementAttribute(*root, u"a", u"value");
        XercesHelper::appendElementNS(*root, u"urn:r", u"child");
        if (c.build) c.build(*document, *root);

        // Starts as false, so only a write seen by the counting wrapper lets the case pass.
        bool bySerializer = false;
        EXPECT_EQ(helperBytes(*configured, *document, bySerializer), serializerBytes(*configured, *document));
        EXPECT_TRUE(bySerializer);
    }
}

/// Fails the write it is told to and takes every other.
class FailingOnWrite : public opc::OutputStream {
public:
    // Writes are counted from 1, so 2 lets the first chunk through and fails the second.
    explicit FailingOnWrite(int failing) : failing_(failing) {}
    void write(const std::uint8_t*, std::size_t) override {
        if (++writes == failing_) throw opc::Exception("disk full");
    }
    void flush() override { ++flushes; }
    int writes = 0;
    int flushes = 0;

private:
    int failing_;
};

TEST_F(DomWriterTest, StreamFailureAfterTheFirstChunkPassesOnAndNothingFollows) {
    XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    // The entries come to more than 1.3 million bytes, several times kBufferSize, so a second
    // chunk is certain to follow the first.
    manifest(*document, MANIFEST_NS, false, manyEntries(10000));
    FailingOnWrite out(2);
    EXPECT_THROW_MESSAGE(XercesHelper::writeDocumentToStream(*serializer, *document, out), opc::Exception, "disk full");
    // Exactly two shows that nothing is retried and that the buffered rest is not sent while the
    // exception unwinds.
    EXPECT_EQ(out.writes, 2);
    // DomWriter::write flushes only after its last drain, which the exception prevents it from
    // reaching.
    EXPECT_EQ(out.flushes, 0);
}

}  // namespace
