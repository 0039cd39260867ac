#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/framework/XMLFormatter.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace opc {
namespace model {
namespace detail {

/// Writes a DOM document as UTF-8 straight into a format target, giving byte for byte what the
/// XML library's DOMLSSerializer gives for it with an output encoding of UTF-8, at a fraction
/// of the cost: same XML declaration, same namespace declarations added and dropped, same
/// escapes, same empty-element tags.
///
/// It covers only what the library's own documents hold; anything else must go to the
/// serializer. The document's characters must have been checked against XML 1.0 first
/// (XercesHelper::writeDocumentToStream does that, and finds out on the same walk whether
/// every node is of a kind written here): nothing is checked while writing.
class DomWriter {
public:
    /// True when the serializer has no filter and the configuration that XercesHelper::createWriter
    /// gives (the default one, with an XML declaration), and the document is XML 1.0.
    static bool handlesConfiguration(xercesc::DOMLSSerializer& serializer, const xercesc::DOMDocument& document);
    /// True for the kinds of node written here below the document: elements and text. An
    /// attribute may have one text child or none.
    static bool writesKind(xercesc::DOMNode::NodeType type) {
        return type == xercesc::DOMNode::ELEMENT_NODE || type == xercesc::DOMNode::TEXT_NODE;
    }

    /// The target must outlive the writer; bytes reach it in chunks of kBufferSize at most.
    explicit DomWriter(xercesc::XMLFormatTarget& target);
    ~DomWriter();
    DomWriter(const DomWriter&) = delete;
    DomWriter& operator=(const DomWriter&) = delete;

    /// Writes the document, then flushes the target. Preconditions: handlesConfiguration() holds
    /// and every node below the document is of a kind writesKind() takes, with attributes as
    /// said there.
    void write(const xercesc::DOMDocument& document);

    static constexpr std::size_t kBufferSize = 256 * 1024;

private:
    class Namespaces;

    void writeElement(const xercesc::DOMElement& element);
    void declareNamespace(const XMLCh* prefix, const XMLCh* uri);
    void writeAttributeValue(const xercesc::DOMNode& attribute);

    void ascii(const char* text, std::size_t count);
    template <std::size_t N>
    void ascii(const char (&text)[N]) {
        ascii(text, N - 1);
    }
    enum class Escapes { None, Text, Attribute };
    void encoded(const XMLCh* text, Escapes escapes);
    void reserve(std::size_t count);
    void drain();

    xercesc::XMLFormatTarget& target_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::unique_ptr<Namespaces> namespaces_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
