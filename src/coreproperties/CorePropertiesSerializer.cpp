#include <opc/qxservices/CorePropertiesSerializer.h>

#include <opc/model/Exceptions.h>
#include <opc/qxservices/CoreProperties.h>
#include <opc/qxservices/Exceptions.h>

#include "common/SchemaBase.h"
#include "coreproperties/DocumentPoolReset.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#define QX_COREPROPERTIES_NAMESPACE QXSERVICES_SCHEMA_BASE_URI u"/package/2012/coreProperties"

namespace opc {
namespace qxservices {

namespace {

using opc::model::XercesHelper;
using xercesc::XMLUni;

// The schema is 8-bit text but the namespace is built from the UTF-16 base URI; these let
// the compiler narrow and join them, so that the schema cannot drift from NAMESPACE.
template <std::size_t N>
struct ConstText {
    char chars[N] = {};
};

template <std::size_t N>
constexpr ConstText<N> narrow(const char16_t (&text)[N]) {
    ConstText<N> result{};
    for (std::size_t i = 0; i < N; ++i) {
        if (text[i] > 0x7F) throw "the namespace must be ASCII";
        result.chars[i] = static_cast<char>(text[i]);
    }
    return result;
}

template <std::size_t Total, std::size_t N>
constexpr void append(ConstText<Total>& to, std::size_t& at, const char (&text)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i) to.chars[at++] = text[i];
}

template <std::size_t... N>
constexpr auto join(const char (&... texts)[N]) {
    ConstText<(N + ...) - sizeof...(N) + 1> result{};
    std::size_t at = 0;
    (append(result, at, texts), ...);
    return result;
}

constexpr auto kNamespace8 = narrow(QX_COREPROPERTIES_NAMESPACE);

constexpr auto kSchema = join(
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"",
    kNamespace8.chars, "\" targetNamespace=\"", kNamespace8.chars,
    "\" elementFormDefault=\"qualified\" attributeFormDefault=\"unqualified\" blockDefault=\"#all\">"
    "<xsd:element name=\"qxcoreProperties\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"contentType\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"contentTypeFriendlyName\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"keldarRelease\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"keldarVersion\" minOccurs=\"0\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>");

// The handler lives only as long as construction; the parser must not keep it past that,
// also when loadGrammar throws.
class ScopedErrorHandler {
public:
    ScopedErrorHandler(xercesc::DOMConfiguration& config, xercesc::DOMErrorHandler& handler) : config_(config) {
        config_.setParameter(XMLUni::fgDOMErrorHandler, &handler);
    }
    ~ScopedErrorHandler() { config_.setParameter(XMLUni::fgDOMErrorHandler, static_cast<const void*>(nullptr)); }
    ScopedErrorHandler(const ScopedErrorHandler&) = delete;
    ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

private:
    xercesc::DOMConfiguration& config_;
};

template <class Setter>
void readElement(const xercesc::DOMElement& root, const XMLCh* name, Setter set) {
    std::u16string text;
    if (!XercesHelper::getElementText(XercesHelper::getElement(root, name), text)) return;
    try {
        set(text);
    } catch (const InvalidCorePropertyValue& e) {
        throw opc::model::InvalidPartContent(e.what());
    }
}

}  // namespace

const char16_t* const CorePropertiesSerializer::NAMESPACE = QX_COREPROPERTIES_NAMESPACE;
const char16_t* const CorePropertiesSerializer::COREPROPERTIES = u"qxcoreProperties";
const char16_t* const CorePropertiesSerializer::CONTENTTYPE = u"contentType";
const char16_t* const CorePropertiesSerializer::CONTENTTYPEFRIENDLYNAME = u"contentTypeFriendlyName";
const char16_t* const CorePropertiesSerializer::KELDARRELEASE = u"keldarRelease";
const char* const CorePropertiesSerializer::SCHEMA = kSchema.chars;

CorePropertiesSerializer::CorePropertiesSerializer()
    : namespace_(NAMESPACE),
      coreProperties_(COREPROPERTIES),
      contentType_(CONTENTTYPE),
      contentTypeFriendlyName_(CONTENTTYPEFRIENDLYNAME),
      keldarRelease_(KELDARRELEASE) {
    parser_ = XercesHelper::createParser();
    xercesc::DOMConfiguration& config = *parser_->getDomConfig();
    config.setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);

    auto source = std::make_unique<xercesc::MemBufInputSource>(
        reinterpret_cast<const XMLByte*>(SCHEMA), std::strlen(SCHEMA), u"qxcoreProperties.xsd", false,
        xercesc::XMLPlatformUtils::fgMemoryManager);
    const xercesc::Wrapper4InputSource schema(source.release(), true, xercesc::XMLPlatformUtils::fgMemoryManager);
    opc::model::XercesErrorHandler handler;
    {
        const ScopedErrorHandler scoped(config, handler);
        try {
            parser_->loadGrammar(&schema, xercesc::Grammar::SchemaGrammarType, true);
        } catch (const opc::model::InvalidXMLDocument& e) {
            throw opc::model::InvalidXMLSchema(std::string("Schema could not be loaded: ") + e.what());
        }
    }
    writer_ = XercesHelper::createWriter();
}

CorePropertiesSerializer::~CorePropertiesSerializer() = default;

void CorePropertiesSerializer::load(opc::InputStream& in, CoreProperties& properties) const {
    const detail::DocumentPoolReset reset(*parser_);
    xercesc::DOMDocument* document = nullptr;
    try {
        document = XercesHelper::readDocumentFromStream(*parser_, in, true, std::u16string(), std::u16string());
    } catch (const opc::model::InvalidXMLDocument& e) {
        throw opc::model::InvalidPartContent(e.what());
    }
    // Validation has already required the root and its three elements in order.
    const xercesc::DOMElement& root = *document->getDocumentElement();
    readElement(root, contentType_, [&](const std::u16string& v) { properties.setContentType(v); });
    readElement(root, contentTypeFriendlyName_,
                [&](const std::u16string& v) { properties.setContentTypeFriendlyName(v); });
    readElement(root, keldarRelease_, [&](const std::u16string& v) { properties.setKELDARRelease(v); });
}

void CorePropertiesSerializer::save(const CoreProperties& properties, opc::OutputStream& out) const {
    const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    document->setXmlStandalone(true);
    xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, namespace_, coreProperties_);
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, contentType_),
                                 properties.getContentType());
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, contentTypeFriendlyName_),
                                 properties.getContentTypeFriendlyName());
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, keldarRelease_),
                                 properties.getKELDARRelease());
    try {
        XercesHelper::writeDocumentToStream(*writer_, *document, out);
    } catch (const opc::model::InvalidXMLDocument& e) {
        throw opc::model::InvalidPartContent(e.what());
    }
}

}  // namespace qxservices
}  // namespace opc
