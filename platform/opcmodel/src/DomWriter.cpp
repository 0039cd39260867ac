#include "DomWriter.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMConfiguration.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstring>
#include <vector>

using namespace xercesc;

namespace opc {
namespace model {
namespace detail {

namespace {

const XMLCh NO_PREFIX[] = u"";
const XMLCh XMLNS[] = u"xmlns";
const XMLCh VERSION_1_0[] = u"1.0";

/// The reference an ASCII character is written as, or none (size 0).
struct Escape {
    std::uint8_t size;
    char text[7];
};

struct EscapeTable {
    Escape of[0x80];
};

// The serializer's escapes: in text & < > and CR; in attribute values & < " and the three
// white-space characters that a reader would otherwise normalise to spaces.
constexpr EscapeTable makeTable(bool attribute) {
    EscapeTable table{};
    table.of[u'&'] = {5, "&amp;"};
    table.of[u'<'] = {4, "&lt;"};
    table.of[u'\r'] = {5, "&#xD;"};
    if (attribute) {
        table.of[u'"'] = {6, "&quot;"};
        table.of[u'\n'] = {5, "&#xA;"};
        table.of[u'\t'] = {5, "&#x9;"};
    } else {
        table.of[u'>'] = {4, "&gt;"};
    }
    return table;
}

constexpr EscapeTable TEXT_ESCAPES = makeTable(false);
constexpr EscapeTable ATTRIBUTE_ESCAPES = makeTable(true);
constexpr EscapeTable NO_ESCAPES{};

/// The longest a UTF-16 code unit (or pair) is written as: a reference or four UTF-8 bytes.
constexpr std::size_t kLongestUnit = 8;

bool flag(DOMConfiguration& config, const XMLCh* name) { return config.getParameter(name) != nullptr; }

bool configurationHandled(DOMLSSerializer& serializer) {
    if (serializer.getFilter()) return false;
    DOMConfiguration& config = *serializer.getDomConfig();
    try {
        // Whitespace in element content, the first-level spacing and the new-line sequence
        // act only with pretty printing; split CDATA sections only on CDATA sections.
        return !flag(config, XMLUni::fgDOMWRTCanonicalForm) && flag(config, XMLUni::fgDOMWRTDiscardDefaultContent) &&
               flag(config, XMLUni::fgDOMWRTEntities) && !flag(config, XMLUni::fgDOMWRTFormatPrettyPrint) &&
               !flag(config, XMLUni::fgDOMWRTNormalizeCharacters) && !flag(config, XMLUni::fgDOMWRTValidation) &&
               !flag(config, XMLUni::fgDOMWRTBOM) && flag(config, XMLUni::fgDOMXMLDeclaration);
    } catch (const DOMException&) {
        return false;  // a serializer that does not know one of them
    }
}

bool isEmpty(const XMLCh* text) { return !text || !*text; }

}  // namespace

/// The namespace bindings in scope, kept as the serializer keeps them: one table per element,
/// searched innermost first, where a binding to no namespace at all counts as absent.
class DomWriter::Namespaces {
public:
    void open() { starts_.push_back(bindings_.size()); }
    void close() {
        bindings_.resize(starts_.back());
        starts_.pop_back();
    }

    /// Whether the innermost element already has prefix in its own table.
    bool inOwnTable(const XMLCh* prefix) const {
        for (std::size_t i = starts_.back(); i < bindings_.size(); ++i) {
            if (XMLString::equals(bindings_[i].prefix, prefix)) return true;
        }
        return false;
    }

    void bind(const XMLCh* prefix, const XMLCh* uri) {
        for (std::size_t i = starts_.back(); i < bindings_.size(); ++i) {
            if (XMLString::equals(bindings_[i].prefix, prefix)) {
                bindings_[i].uri = uri;
                return;
            }
        }
        bindings_.push_back({prefix, uri});
    }

    bool isActive(const XMLCh* prefix, const XMLCh* uri) const {
        for (std::size_t i = bindings_.size(); i > 0; --i) {
            const Binding& binding = bindings_[i - 1];
            if (binding.uri && XMLString::equals(binding.prefix, prefix)) return XMLString::equals(binding.uri, uri);
        }
        return false;
    }

    bool isDefaultDeclared() const {
        for (const Binding& binding : bindings_) {
            if (binding.uri && *binding.prefix == 0) return true;
        }
        return false;
    }

private:
    struct Binding {
        const XMLCh* prefix;
        const XMLCh* uri;
    };

    std::vector<Binding> bindings_;
    std::vector<std::size_t> starts_;
};

bool DomWriter::handlesConfiguration(DOMLSSerializer& serializer, const DOMDocument& document) {
    if (!configurationHandled(serializer)) return false;
    // XML 1.1 escapes control characters and allows others; only 1.0 is written here.
    const XMLCh* version = document.getXmlVersion();
    return isEmpty(version) || XMLString::equals(version, VERSION_1_0);
}

DomWriter::DomWriter(XMLFormatTarget& target)
    : target_(target), buffer_(new std::uint8_t[kBufferSize]), namespaces_(std::make_unique<Namespaces>()) {}

DomWriter::~DomWriter() = default;

void DomWriter::write(const DOMDocument& document) {
    ascii("<?xml version=\"");
    const XMLCh* version = document.getXmlVersion();
    encoded(isEmpty(version) ? VERSION_1_0 : version, Escapes::None);
    ascii("\" encoding=\"UTF-8\" standalone=\"");
    if (document.getXmlStandalone()) {
        ascii("yes");
    } else {
        ascii("no");
    }
    ascii("\" ?>");
    for (const DOMNode* child = document.getFirstChild(); child; child = child->getNextSibling()) {
        writeElement(static_cast<const DOMElement&>(*child));
    }
    drain();
    target_.flush();
}

// Walks without recursion, so that depth costs no stack.
void DomWriter::writeElement(const DOMElement& top) {
    const DOMNode* node = &top;
    for (;;) {
        if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
            const DOMElement& element = static_cast<const DOMElement&>(*node);
            ascii("<");
            encoded(element.getNodeName(), Escapes::None);
            namespaces_->open();
            const XMLCh* prefix = element.getPrefix();
            const XMLCh* uri = element.getNamespaceURI();
            if (!isEmpty(uri) || (isEmpty(prefix) && namespaces_->isDefaultDeclared())) {
                declareNamespace(isEmpty(prefix) ? NO_PREFIX : prefix, uri);
            }
            const DOMNamedNodeMap& attributes = *element.getAttributes();
            for (XMLSize_t i = 0, count = attributes.getLength(); i < count; ++i) {
                const DOMAttr& attribute = static_cast<const DOMAttr&>(*attributes.item(i));
                if (!attribute.getSpecified()) continue;  // discarded as default content
                const XMLCh* ns = attribute.getNamespaceURI();
                if (ns && XMLString::equals(ns, XMLUni::fgXMLNSURIName)) {
                    const XMLCh* declared =
                        XMLString::equals(attribute.getNodeName(), XMLNS) ? NO_PREFIX : attribute.getLocalName();
                    // Declared already by this element for its own name: left out.
                    if (namespaces_->inOwnTable(declared)) continue;
                    // The serializer enters a default declaration under "xmlns", not "", so
                    // that it is never taken for the default namespace afterwards.
                    namespaces_->bind(attribute.getLocalName(), attribute.getNodeValue());
                } else if (ns && !XMLString::equals(ns, XMLUni::fgXMLURIName)) {
                    const XMLCh* attributePrefix = attribute.getPrefix();
                    if (!isEmpty(attributePrefix)) declareNamespace(attributePrefix, ns);
                }
                ascii(" ");
                encoded(attribute.getNodeName(), Escapes::None);
                ascii("=\"");
                writeAttributeValue(attribute);
                ascii("\"");
            }
            if (const DOMNode* child = element.getFirstChild()) {
                ascii(">");
                node = child;
                continue;
            }
            ascii("/>");
            namespaces_->close();
        } else {
            encoded(node->getNodeValue(), Escapes::Text);
        }
        while (node != &top && !node->getNextSibling()) {
            node = node->getParentNode();
            ascii("</");
            encoded(node->getNodeName(), Escapes::None);
            ascii(">");
            namespaces_->close();
        }
        if (node == &top) return;
        node = node->getNextSibling();
    }
}

void DomWriter::declareNamespace(const XMLCh* prefix, const XMLCh* uri) {
    if (namespaces_->isActive(prefix, uri)) return;
    namespaces_->bind(prefix, uri);
    ascii(" xmlns");
    if (*prefix) {
        ascii(":");
        encoded(prefix, Escapes::None);
    }
    ascii("=\"");
    encoded(uri, Escapes::Attribute);
    ascii("\"");
}

void DomWriter::writeAttributeValue(const DOMNode& attribute) {
    for (const DOMNode* child = attribute.getFirstChild(); child; child = child->getNextSibling()) {
        encoded(child->getNodeValue(), Escapes::Attribute);
    }
}

void DomWriter::ascii(const char* text, std::size_t count) {
    reserve(count);
    std::memcpy(buffer_.get() + used_, text, count);
    used_ += count;
}

namespace {

/// Writes text as UTF-8 at out, escaping ASCII characters by the table; a well-formed surrogate
/// pair becomes one four-byte sequence. Stops where fewer than kLongestUnit bytes are left
/// before end, and returns where it stopped in text and in out.
const XMLCh* encode(const XMLCh* text, const EscapeTable& escapes, std::uint8_t*& out, const std::uint8_t* end) {
    while (*text && end - out >= static_cast<std::ptrdiff_t>(kLongestUnit)) {
        const char32_t c = *text++;
        if (c < 0x80) {
            const Escape& escape = escapes.of[c];
            if (escape.size == 0) {
                *out++ = static_cast<std::uint8_t>(c);
            } else {
                std::memcpy(out, escape.text, escape.size);
                out += escape.size;
            }
        } else if (c < 0x800) {
            *out++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && *text >= 0xDC00 && *text <= 0xDFFF) {
            const char32_t scalar = 0x10000 + ((c - 0xD800) << 10) + (*text++ - 0xDC00);
            *out++ = static_cast<std::uint8_t>(0xF0 | (scalar >> 18));
            *out++ = static_cast<std::uint8_t>(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (scalar & 0x3F));
        } else {
            *out++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            *out++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

}  // namespace

void DomWriter::encoded(const XMLCh* text, Escapes escapes) {
    const EscapeTable& table = escapes == Escapes::Text        ? TEXT_ESCAPES
                               : escapes == Escapes::Attribute ? ATTRIBUTE_ESCAPES
                                                               : NO_ESCAPES;
    while (text && *text) {
        std::uint8_t* out = buffer_.get() + used_;
        text = encode(text, table, out, buffer_.get() + kBufferSize);
        used_ = static_cast<std::size_t>(out - buffer_.get());
        if (*text) drain();
    }
}

void DomWriter::reserve(std::size_t count) {
    if (kBufferSize - used_ < count) drain();
}

void DomWriter::drain() {
    if (used_ == 0) return;
    target_.writeChars(buffer_.get(), used_, nullptr);
    used_ = 0;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
