#include <opc/model/XercesHelper.h>

#include "DomWriter.h"
#include "XercesStreams.h"
#include "XmlText.h"

#include <opc/Text.h>

#include <xercesc/dom/DOMLSInput.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/parsers/DOMLSParserImpl.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstdio>
#include <string>

using namespace xercesc;

namespace opc {
namespace model {

namespace {

const XMLCh LS_FEATURE[] = u"LS";
const XMLCh UTF8_ENCODING[] = u"UTF-8";

std::string toMessage(const XMLCh* text) { return opc::toUDEString(text ? std::u16string(text) : std::u16string()); }

std::string describe(const DOMError& error) {
    std::string message = toMessage(error.getMessage());
    const DOMLocator* location = error.getLocation();
    if (location && location->getLineNumber() > 0) {
        message = "XML error at line " + std::to_string(location->getLineNumber()) + ", column " +
                  std::to_string(location->getColumnNumber()) + ": " + message;
    } else {
        message = "XML error: " + message;
    }
    return message;
}

[[noreturn]] void throwDOMException(const DOMException& e) {
    throw InvalidXMLDocument("XML error: " + toMessage(e.getMessage()));
}

DOMImplementation& implementationLS() {
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(LS_FEATURE);
    if (!implementation) throw InvalidXMLDocument("XML error: no DOM implementation with load and save");
    return *implementation;
}

/// Resolves every external resource (DTD, entity, schema import) to an empty input, so that a
/// document or schema never reads from disk or network.
class NoResourceResolver : public DOMLSResourceResolver {
public:
    DOMLSInput* resolveResource(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const,
                                const XMLCh* const) override {
        static const XMLByte nothing[] = {0};
        // The parser adopts the input it is given, and the input adopts its source.
        return new Wrapper4InputSource(new MemBufInputSource(nothing, 0, u"", false), true);
    }
};

NoResourceResolver& noResourceResolver() {
    static NoResourceResolver resolver;
    return resolver;
}

/// No DOCTYPE is accepted, so no entity is ever declared; the limit is a second line.
class EntityLimit : public SecurityManager {
public:
    EntityLimit() { setEntityExpansionLimit(100); }
};

SecurityManager& securityManager() {
    static EntityLimit manager;
    return manager;
}

/// Keeps the first error of a parse or a write and stops the work there, so that nothing is
/// thrown through the XML library.
class FirstErrorHandler : public DOMErrorHandler {
public:
    bool handleError(const DOMError& error) override {
        if (error.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
        if (message_.empty()) message_ = describe(error);
        return false;
    }
    bool failed() const { return !message_.empty(); }
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

/// Installs a handler in a configuration for one call and puts the previous one back.
class ScopedErrorHandler {
public:
    ScopedErrorHandler(DOMConfiguration& config, DOMErrorHandler& handler)
        : config_(config),
          previous_(static_cast<DOMErrorHandler*>(
              const_cast<void*>(config.getParameter(XMLUni::fgDOMErrorHandler)))) {
        config_.setParameter(XMLUni::fgDOMErrorHandler, &handler);
    }
    ~ScopedErrorHandler() { config_.setParameter(XMLUni::fgDOMErrorHandler, previous_); }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    DOMConfiguration& config_;
    DOMErrorHandler* previous_;
};

/// Runs one parse or write with its errors collected, then raises what went wrong: a failure of
/// the stream first, then the first error of the XML library.
template <class Work>
auto runReportingErrors(DOMConfiguration& config, const std::exception_ptr& streamFailure, Work work)
    -> decltype(work()) {
    FirstErrorHandler errors;
    decltype(work()) result{};
    {
        ScopedErrorHandler scoped(config, errors);
        try {
            result = work();
        } catch (const XMLException& e) {
            throw InvalidXMLDocument("XML error: " + toMessage(e.getMessage()));
        } catch (const DOMException& e) {
            throwDOMException(e);
        } catch (const OutOfMemoryException&) {
            throw std::bad_alloc();
        }
    }
    if (streamFailure) std::rethrow_exception(streamFailure);
    if (errors.failed()) throw InvalidXMLDocument(errors.message());
    return result;
}

void configureForRead(DOMConfiguration& config, bool validate) {
    // Validate-if-schema false switches validation off, so it goes first.
    config.setParameter(XMLUni::fgDOMValidateIfSchema, false);
    config.setParameter(XMLUni::fgDOMValidate, validate);
    config.setParameter(XMLUni::fgXercesSchema, validate);
    config.setParameter(XMLUni::fgXercesSchemaFullChecking, false);
    config.setParameter(XMLUni::fgXercesHandleMultipleImports, true);
    config.setParameter(XMLUni::fgXercesIdentityConstraintChecking, validate);
    // Grammars come from the cache alone; none is loaded from a location the document names.
    config.setParameter(XMLUni::fgXercesLoadSchema, false);
    config.setParameter(XMLUni::fgXercesCacheGrammarFromParse, false);
    if (validate) config.setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);
}

/// The XML 1.0 Char production over UTF-16: tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and
/// well-formed surrogate pairs.
bool findBadCharacter(const XMLCh* text, std::u16string::size_type& position) {
    if (!text) return false;
    for (std::u16string::size_type i = 0; text[i] != 0; ++i) {
        const char16_t c = text[i];
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)) continue;
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        position = i;
        return true;
    }
    return false;
}

std::string describeBadCharacter(char16_t c) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    return std::string("XML error: the document holds the character U+") + code + ", which XML 1.0 cannot carry";
}

void checkText(const XMLCh* text) {
    std::u16string::size_type position = 0;
    if (findBadCharacter(text, position)) throw InvalidXMLDocument(describeBadCharacter(text[position]));
}

/// The value of an attribute: the text of its one text child read directly, since the DOM
/// builds the value anew from the children when asked for it. A value in pieces is left to the
/// serializer, which writes each piece apart.
const XMLCh* attributeValue(const DOMNode& attribute, bool& writable) {
    const DOMNode* child = attribute.getFirstChild();
    if (child && !child->getNextSibling() && child->getNodeType() == DOMNode::TEXT_NODE) return child->getNodeValue();
    if (child) writable = false;
    return attribute.getNodeValue();
}

/// Walks the tree without recursion, so that depth costs no stack. Returns whether DomWriter
/// writes every node below top: of a kind it writes, and attributes of one text or none.
bool checkCharacters(const DOMNode& top) {
    bool writable = true;
    const DOMNode* node = &top;
    while (node) {
        const DOMNode::NodeType type = node->getNodeType();
        if (node != &top) writable = writable && detail::DomWriter::writesKind(type);
        switch (type) {
            case DOMNode::ELEMENT_NODE: {
                const DOMNamedNodeMap* attributes = node->getAttributes();
                for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
                    checkText(attributeValue(*attributes->item(i), writable));
                }
                break;
            }
            case DOMNode::TEXT_NODE:
            case DOMNode::CDATA_SECTION_NODE:
            case DOMNode::COMMENT_NODE:
            case DOMNode::PROCESSING_INSTRUCTION_NODE:
                checkText(node->getNodeValue());
                break;
            default:
                break;
        }
        if (const DOMNode* child = node->getFirstChild()) {
            node = child;
            continue;
        }
        while (node != &top && !node->getNextSibling()) node = node->getParentNode();
        node = node == &top ? nullptr : node->getNextSibling();
    }
    return writable;
}

/// The parser that createParser hands out. The XML library swallows whatever an error handler
/// throws while a grammar is loaded, so a schema error would pass unseen: while a grammar
/// loads, an XercesErrorHandler in the configuration is stood in for by one that notes the
/// first error, which is then raised here.
class ShieldedParser : public DOMLSParserImpl {
public:
    ShieldedParser() : DOMLSParserImpl(nullptr, XMLPlatformUtils::fgMemoryManager) {}

    Grammar* loadGrammar(const DOMLSInput* source, Grammar::GrammarType type, bool toCache) override {
        return guarded([&] { return DOMLSParserImpl::loadGrammar(source, type, toCache); });
    }
    Grammar* loadGrammar(const XMLCh* const systemId, Grammar::GrammarType type, bool toCache) override {
        return guarded([&] { return DOMLSParserImpl::loadGrammar(systemId, type, toCache); });
    }
    Grammar* loadGrammar(const char* const systemId, Grammar::GrammarType type, bool toCache) override {
        return guarded([&] { return DOMLSParserImpl::loadGrammar(systemId, type, toCache); });
    }

    void startDocument() override {
        depth_ = 0;
        DOMLSParserImpl::startDocument();
    }

    // The XML library resolves each element's namespace by walking up every open element, so
    // a hostile nesting would cost time quadratic in its depth; it is cut off early.
    void startElement(const XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                      const bool isRoot) override {
        if (depth_ >= kMaxDepth) {
            throw InvalidXMLDocument("XML error: the elements are nested deeper than " + std::to_string(kMaxDepth) +
                                     " levels");
        }
        // The DOM finds each attribute's place by a linear search, so one element with a
        // hostile number of attributes would cost time quadratic in that number.
        if (attributeCount > kMaxAttributes) {
            throw InvalidXMLDocument("XML error: an element has more than " + std::to_string(kMaxAttributes) +
                                     " attributes");
        }
        DOMLSParserImpl::startElement(declaration, uriId, prefix, attributes, attributeCount, isEmpty, isRoot);
        if (!isEmpty) ++depth_;
    }

    void endElement(const XMLElementDecl& declaration, const unsigned int uriId, const bool isRoot,
                    const XMLCh* const prefix) override {
        DOMLSParserImpl::endElement(declaration, uriId, isRoot, prefix);
        if (depth_ > 0) --depth_;
    }

private:
    static constexpr std::size_t kMaxDepth = 1000;
    static constexpr std::size_t kMaxAttributes = 1000;

    template <class Load>
    Grammar* guarded(Load load) {
        auto* installed = static_cast<DOMErrorHandler*>(const_cast<void*>(getParameter(XMLUni::fgDOMErrorHandler)));
        if (!dynamic_cast<XercesErrorHandler*>(installed)) return load();
        FirstErrorHandler errors;
        Grammar* grammar = nullptr;
        {
            ScopedErrorHandler scoped(*getDomConfig(), errors);
            grammar = load();
        }
        if (errors.failed()) throw InvalidXMLDocument(errors.message());
        return grammar;
    }

    std::size_t depth_ = 0;
};

bool sameName(const DOMElement& element, const XMLCh* localName) {
    const XMLCh* name = element.getLocalName();
    if (!name) name = element.getTagName();  // made without namespace support
    return XMLString::equals(name, localName);
}

}  // namespace

namespace detail {

void refuseNul(const std::u16string& text) {
    // The DOM takes every value up to its first NUL; the rest would be lost without a word.
    if (text.find(u'\0') != std::u16string::npos) throw InvalidPartContent(describeBadCharacter(u'\0'));
}

}  // namespace detail

bool XercesErrorHandler::handleError(const DOMError& error) {
    if (error.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
    throw InvalidXMLDocument(describe(error));
}

XercesHelper::ParserPtr XercesHelper::createParser() {
    ParserPtr parser(new ShieldedParser());
    DOMConfiguration& config = *parser->getDomConfig();
    config.setParameter(XMLUni::fgDOMNamespaces, true);
    // OPC parts may hold no DTD; refusing a DOCTYPE also refuses every entity declaration.
    config.setParameter(XMLUni::fgDOMDisallowDoctype, true);
    config.setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    config.setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config.setParameter(XMLUni::fgDOMResourceResolver, static_cast<DOMLSResourceResolver*>(&noResourceResolver()));
    config.setParameter(XMLUni::fgXercesSecurityManager, &securityManager());
    config.setParameter(XMLUni::fgXercesDoXInclude, false);
    config.setParameter(XMLUni::fgDOMEntities, false);
    configureForRead(config, false);
    // Schema processing stays on so that loadGrammar can compile schemas into the cache.
    config.setParameter(XMLUni::fgXercesSchema, true);
    return parser;
}

XercesHelper::WriterPtr XercesHelper::createWriter() {
    WriterPtr writer(implementationLS().createLSSerializer());
    writer->getDomConfig()->setParameter(XMLUni::fgDOMXMLDeclaration, true);
    return writer;
}

XercesHelper::DocumentPtr XercesHelper::createDocument() {
    return DocumentPtr(implementationLS().createDocument());
}

DOMDocument* XercesHelper::readDocumentFromStream(DOMLSParser& parser, opc::InputStream& in, bool validate,
                                                  const std::u16string& schemaNamespace,
                                                  const std::u16string& /*schemaLocation*/) {
    DOMConfiguration& config = *parser.getDomConfig();
    configureForRead(config, validate);

    in.reset();
    in.clear();
    std::exception_ptr streamFailure;
    detail::StreamInputSource source(in, streamFailure);
    Wrapper4InputSource input(&source, false);

    DOMDocument* document = runReportingErrors(config, streamFailure, [&] { return parser.parse(&input); });
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) throw InvalidXMLDocument("XML error: the document has no root element");

    const XMLCh* rootNamespace = root->getNamespaceURI() ? root->getNamespaceURI() : u"";
    if (!schemaNamespace.empty() && schemaNamespace != rootNamespace) {
        throw InvalidXMLDocument("XML error: the root element is not in the namespace " + toMessage(schemaNamespace.c_str()));
    }
    if (validate) {
        // Without a grammar for the root the parser only reports what it cannot declare; make
        // the refusal explicit so that a foreign document is never taken as valid.
        Grammar* grammar = parser.getGrammar(rootNamespace);
        if (!grammar || grammar->getGrammarType() != Grammar::SchemaGrammarType) {
            throw InvalidXMLDocument("XML error: no schema is known for the root element {" + toMessage(rootNamespace) +
                                     "}" + toMessage(root->getLocalName()));
        }
    }
    return document;
}

void XercesHelper::writeDocumentToStream(DOMLSSerializer& writer, DOMDocument& document, opc::OutputStream& out) {
    const bool writable = checkCharacters(document);

    std::exception_ptr streamFailure;
    detail::StreamFormatTarget target(out, streamFailure);
    if (writable && detail::DomWriter::handlesConfiguration(writer, document)) {
        detail::DomWriter(target).write(document);
        if (streamFailure) std::rethrow_exception(streamFailure);
        return;
    }
    std::unique_ptr<DOMLSOutput, Releaser> output(implementationLS().createLSOutput());
    output->setEncoding(UTF8_ENCODING);
    output->setByteStream(&target);

    const bool written = runReportingErrors(*writer.getDomConfig(), streamFailure,
                                            [&] { return writer.write(&document, output.get()); });
    if (!written) throw InvalidXMLDocument("XML error: the document could not be written");
}

DOMElement* XercesHelper::appendElementNS(DOMDocument& document, const XMLCh* ns, const XMLCh* localName) {
    try {
        DOMElement* element = document.createElementNS(ns, localName);
        document.appendChild(element);
        return element;
    } catch (const DOMException& e) {
        throwDOMException(e);
    }
}

DOMElement* XercesHelper::appendElementNS(DOMElement& parent, const XMLCh* ns, const XMLCh* localName) {
    try {
        DOMElement* element = parent.getOwnerDocument()->createElementNS(ns, localName);
        parent.appendChild(element);
        return element;
    } catch (const DOMException& e) {
        throwDOMException(e);
    }
}

DOMElement* XercesHelper::getElement(const DOMElement& parent, const XMLCh* localName) {
    for (DOMElement* child = parent.getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (sameName(*child, localName)) return child;
    }
    return nullptr;
}

std::vector<DOMElement*> XercesHelper::getElements(const DOMElement& parent, const XMLCh* localName) {
    std::vector<DOMElement*> elements;
    for (DOMElement* child = parent.getFirstElementChild(); child; child = child->getNextElementSibling()) {
        if (sameName(*child, localName)) elements.push_back(child);
    }
    return elements;
}

bool XercesHelper::getElementText(const DOMElement* element, std::u16string& text) {
    if (!element) return false;
    text.clear();
    for (const DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling()) {
        const DOMNode::NodeType type = child->getNodeType();
        if ((type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) && child->getNodeValue()) {
            text += child->getNodeValue();
        }
    }
    return true;
}

void XercesHelper::setElementText(DOMElement& element, const std::u16string& text) {
    detail::refuseNul(text);
    try {
        while (DOMNode* child = element.getFirstChild()) element.removeChild(child)->release();
        if (!text.empty()) element.appendChild(element.getOwnerDocument()->createTextNode(text.c_str()));
    } catch (const DOMException& e) {
        throwDOMException(e);
    }
}

std::u16string XercesHelper::getElementAttribute(const DOMElement& element, const XMLCh* name) {
    const XMLCh* value = element.getAttribute(name);
    return value ? std::u16string(value) : std::u16string();
}

bool XercesHelper::hasElementAttribute(const DOMElement& element, const XMLCh* name) {
    return element.hasAttribute(name);
}

void XercesHelper::setElementAttribute(DOMElement& element, const XMLCh* name, const std::u16string& value) {
    detail::refuseNul(value);
    try {
        // An attribute in no namespace with a name of no prefix: the level-1 call gives the same
        // attribute without parsing a qualified name and searching by namespace.
        if (XMLString::indexOf(name, chColon) < 0)
            element.setAttribute(name, value.c_str());
        else
            element.setAttributeNS(nullptr, name, value.c_str());
    } catch (const DOMException& e) {
        throwDOMException(e);
    }
}

}  // namespace model
}  // namespace opc
