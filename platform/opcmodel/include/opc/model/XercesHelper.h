#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Export.h>

#include <xercesc/dom/DOM.hpp>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {

/// Keeps the Xerces-C library initialised while it lives (counted: the library is terminated
/// when the last guard goes).
class OPCMODEL_EXPORT XercesGuard {
public:
    XercesGuard();
    ~XercesGuard();
    XercesGuard(const XercesGuard&) = delete;
    XercesGuard& operator=(const XercesGuard&) = delete;
};

/// UTF-16 text in the XML library's form (XMLCh is char16_t here).
class OPCMODEL_EXPORT XercesString {
public:
    XercesString() = default;
    XercesString(const char16_t* text) : text_(text ? text : u"") {}
    XercesString(std::u16string text) : text_(std::move(text)) {}

    const XMLCh* c_str() const { return text_.c_str(); }
    operator const XMLCh*() const { return text_.c_str(); }
    const std::u16string& str() const { return text_; }

private:
    std::u16string text_;
};

/// Raises InvalidXMLDocument with the error's message, line and column on any error or fatal
/// error; warnings are ignored. Set on a parser from createParser while it loads a grammar,
/// the first error comes out of loadGrammar as InvalidXMLDocument.
class OPCMODEL_EXPORT XercesErrorHandler : public xercesc::DOMErrorHandler {
public:
    bool handleError(const xercesc::DOMError& error) override;
};

/// Factory and helper functions over the Xerces DOM, for use while an XercesGuard lives.
///
/// Every parser made here refuses a document holding a DOCTYPE, loads no external DTD,
/// entity or schema, resolves nothing outside the document, and refuses elements nested
/// deeper than 1000 levels or carrying more than 1000 attributes. A validating read
/// validates against the grammars cached in the parser only (never a schema location that
/// the document names): a document whose root no cached grammar declares is refused.
class OPCMODEL_EXPORT XercesHelper {
public:
    struct Releaser {
        template <class T>
        void operator()(T* p) const {
            if (p) p->release();
        }
    };
    using ParserPtr = std::unique_ptr<xercesc::DOMLSParser, Releaser>;
    using WriterPtr = std::unique_ptr<xercesc::DOMLSSerializer, Releaser>;
    using DocumentPtr = std::unique_ptr<xercesc::DOMDocument, Releaser>;

    static ParserPtr createParser();
    static WriterPtr createWriter();
    static DocumentPtr createDocument();

    /// Parses the whole stream from its beginning. With validate true the document must
    /// validate against a grammar in the parser's cache. The parser owns the returned document
    /// until its pool is reset (resetDocumentPool). Throws InvalidXMLDocument; an exception of
    /// the stream passes unchanged. A non-empty schemaNamespace is the namespace that the root
    /// must be in. schemaLocation is not used: grammars come from the parser's cache alone.
    static xercesc::DOMDocument* readDocumentFromStream(xercesc::DOMLSParser& parser, opc::InputStream& in,
                                                        bool validate, const std::u16string& schemaNamespace,
                                                        const std::u16string& schemaLocation);
    /// Writes the document as UTF-8 with an XML declaration. Throws InvalidXMLDocument, before
    /// anything is written, for a text, attribute value, comment or processing instruction
    /// holding a character that XML 1.0 cannot carry.
    static void writeDocumentToStream(xercesc::DOMLSSerializer& writer, xercesc::DOMDocument& document,
                                      opc::OutputStream& out);

    /// Appends an element without prefix in namespace ns: the document element when parent is
    /// the document.
    static xercesc::DOMElement* appendElementNS(xercesc::DOMDocument& document, const XMLCh* ns,
                                                const XMLCh* localName);
    static xercesc::DOMElement* appendElementNS(xercesc::DOMElement& parent, const XMLCh* ns,
                                                const XMLCh* localName);
    /// The first child element with this local name; null when absent.
    static xercesc::DOMElement* getElement(const xercesc::DOMElement& parent, const XMLCh* localName);
    /// The child elements with this local name, in document order.
    static std::vector<xercesc::DOMElement*> getElements(const xercesc::DOMElement& parent, const XMLCh* localName);
    /// False when element is null; an empty element is present with empty text.
    static bool getElementText(const xercesc::DOMElement* element, std::u16string& text);
    /// Replaces every child of element with the text. Throws InvalidPartContent for a text
    /// holding U+0000; any other character that XML 1.0 cannot carry makes
    /// writeDocumentToStream throw InvalidXMLDocument before it writes anything.
    static void setElementText(xercesc::DOMElement& element, const std::u16string& text);
    /// The attribute's value; empty when absent.
    static std::u16string getElementAttribute(const xercesc::DOMElement& element, const XMLCh* name);
    static bool hasElementAttribute(const xercesc::DOMElement& element, const XMLCh* name);
    /// Sets an attribute without namespace. Characters are refused as by setElementText.
    static void setElementAttribute(xercesc::DOMElement& element, const XMLCh* name, const std::u16string& value);
};

}  // namespace model
}  // namespace opc
