/*
 * Reads and writes the small XML part that carries the KELDAR version as a child of its root
 * element. Loading checks the root, looks up the child and hands its text to the setter of
 * CoreProperties; saving builds a new document and writes it out. One parser and one writer, made
 * in the constructor, serve all calls.
 */
#include <opc/qxservices/CorePropertiesExtensionSerializer.h>

#include <opc/model/Exceptions.h>
#include <opc/qxservices/CoreProperties.h>

#include "common/PartDocument.h"
#include "common/SchemaBase.h"
#include "coreproperties/PropertyElement.h"

#include <string>

namespace opc {
namespace qxservices {

using opc::model::XercesHelper;

const char16_t* const CorePropertiesExtensionSerializer::NAMESPACE =
    QXSERVICES_SCHEMA_BASE_URI u"/package/2014/corePropertiesExtension";
const char16_t* const CorePropertiesExtensionSerializer::COREPROPERTIES = u"qxcoreProperties";
const char16_t* const CorePropertiesExtensionSerializer::KELDARVERSION = u"keldarVersion";

CorePropertiesExtensionSerializer::CorePropertiesExtensionSerializer()
    : namespace_(NAMESPACE), coreProperties_(COREPROPERTIES), keldarVersion_(KELDARVERSION) {
    parser_ = XercesHelper::createParser();
    writer_ = XercesHelper::createWriter();
}

CorePropertiesExtensionSerializer::~CorePropertiesExtensionSerializer() = default;

void CorePropertiesExtensionSerializer::load(opc::InputStream& in, CoreProperties& properties) const {
    // Lives until the function ends, so its destructor runs after the last use of root, and also
    // when a throw cuts the load short.
    const detail::DocumentPoolReset reset(*parser_);
    // The tag name includes any prefix, so a prefixed root is refused whatever it is bound to.
    const xercesc::DOMElement* root = detail::readPartDocument(*parser_, in, false)->getDocumentElement();
    if (root == nullptr || coreProperties_.str() != root->getTagName())
        throw opc::model::InvalidPartContent("The expected extended core properties root element is not present");
    // The setter checks the format. Properties are first touched here, so a failure further up
    // leaves them as they were.
    detail::readPropertyElement(*root, keldarVersion_, [&](const std::u16string& v) { properties.setKELDARVersion(v); });
}

void CorePropertiesExtensionSerializer::save(const CoreProperties& properties, opc::OutputStream& out) const {
    const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    document->setXmlStandalone(true);
    xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, namespace_, coreProperties_);
    const CoreProperties::OptionalString version = properties.getKELDARVersion();
    // An unset version writes no element at all; an empty one would be refused by the setter on
    // the next load.
    if (version) XercesHelper::setElementText(*XercesHelper::appendElementNS(root, namespace_, keldarVersion_), *version);
    detail::writePartDocument(*writer_, *document, out);
}

}  // namespace qxservices
}  // namespace opc
