/*
 * Turns a CoreProperties value into an XML part and back. The constructor builds one parser, with
 * the schema's grammar already cached, and one writer, which load and save then reuse. Loading
 * validates the document first and then passes three element texts to the setters, which apply
 * their own checks; saving builds a DOM tree and hands it to the writer. The optional
 * keldarVersion element is valid but is neither read nor written.
 */
#include <opc/qxservices/CorePropertiesSerializer.h>

#include <opc/qxservices/CoreProperties.h>

#include "common/NarrowText.h"
#include "common/PartDocument.h"
#include "common/SchemaBase.h"
#include "coreproperties/PropertyElement.h"
#include "common/SchemaGrammar.h"

#include <xercesc/util/XMLUni.hpp>

#include <string>

// A macro, since only literals can be joined with the schema text around them; the u prefix makes
// each joined literal UTF-16 as a whole.
#define QX_COREPROPERTIES_NAMESPACE QXSERVICES_SCHEMA_BASE_URI u"/package/2012/coreProperties"

namespace opc {
namespace qxservices {

namespace {

using opc::model::XercesHelper;
using xercesc::XMLUni;

// Narrowed from UTF-16, so that the schema cannot drift from NAMESPACE.
constexpr auto kSchema = detail::narrow(
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"" QX_COREPROPERTIES_NAMESPACE
    "\" targetNamespace=\"" QX_COREPROPERTIES_NAMESPACE
    "\" elementFormDefault=\"qualified\" attributeFormDefault=\"unqualified\" blockDefault=\"#all\">"
    "<xsd:element name=\"qxcoreProperties\"><xsd:complexType><xsd:sequence>"
    "<xsd:element name=\"contentType\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"contentTypeFriendlyName\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"keldarRelease\" minOccurs=\"1\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "<xsd:element name=\"keldarVersion\" minOccurs=\"0\" maxOccurs=\"1\" type=\"xsd:string\"/>"
    "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>");

}  // namespace

const char16_t* const CorePropertiesSerializer::NAMESPACE = QX_COREPROPERTIES_NAMESPACE;
const char16_t* const CorePropertiesSerializer::COREPROPERTIES = u"qxcoreProperties";
const char16_t* const CorePropertiesSerializer::CONTENTTYPE = u"contentType";
const char16_t* const CorePropertiesSerializer::CONTENTTYPEFRIENDLYNAME = u"contentTypeFriendlyName";
const char16_t* const CorePropertiesSerializer::KELDARRELEASE = u"keldarRelease";
// Points into kSchema, which has static storage, so the pointer stays valid for the whole run.
const char* const CorePropertiesSerializer::SCHEMA = kSchema.text;

CorePropertiesSerializer::CorePropertiesSerializer()
    : namespace_(NAMESPACE),
      coreProperties_(COREPROPERTIES),
      contentType_(CONTENTTYPE),
      contentTypeFriendlyName_(CONTENTTYPEFRIENDLYNAME),
      keldarRelease_(KELDARRELEASE) {
    parser_ = XercesHelper::createParser();
    xercesc::DOMConfiguration& config = *parser_->getDomConfig();
    // Lets each parse use the grammar cached below, so the schema is prepared once here and not
    // again for every document.
    config.setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);

    const auto schema = detail::makeSchemaInput(SCHEMA, u"qxcoreProperties.xsd");
    detail::cacheSchemaGrammars(*parser_, {schema.get()});
    writer_ = XercesHelper::createWriter();
}

CorePropertiesSerializer::~CorePropertiesSerializer() = default;

void CorePropertiesSerializer::load(opc::InputStream& in, CoreProperties& properties) const {
    // Declared before root so that it is destroyed after the last read of the parsed tree, also
    // when a setter throws.
    const detail::DocumentPoolReset reset(*parser_);
    // Validation has already required the root and its three elements in order.
    const xercesc::DOMElement& root = *detail::readPartDocument(*parser_, in, true)->getDocumentElement();
    // Each setter runs as soon as its element is read, so a value refused by a later setter leaves
    // the earlier ones already stored in properties.
    detail::readPropertyElement(root, contentType_, [&](const std::u16string& v) { properties.setContentType(v); });
    detail::readPropertyElement(root, contentTypeFriendlyName_,
                                [&](const std::u16string& v) { properties.setContentTypeFriendlyName(v); });
    detail::readPropertyElement(root, keldarRelease_, [&](const std::u16string& v) { properties.setKELDARRelease(v); });
}

void CorePropertiesSerializer::save(const CoreProperties& properties, opc::OutputStream& out) const {
    const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    document->setXmlStandalone(true);
    // The children are appended in the order of the schema's sequence; in another order the saved
    // part would fail validation on load.
    xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, namespace_, coreProperties_);
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, contentType_),
                                 properties.getContentType());
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, contentTypeFriendlyName_),
                                 properties.getContentTypeFriendlyName());
    XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, keldarRelease_),
                                 properties.getKELDARRelease());
    detail::writePartDocument(*writer_, *document, out);
}

}  // namespace qxservices
}  // namespace opc
