/*
 * Reads and writes a part's XML document through XercesHelper and turns its InvalidXMLDocument
 * into InvalidPartContent, so callers handle bad content the same way in both directions. Only the
 * message is carried over; exceptions of unrelated types pass through unchanged.
 */
#include "common/PartDocument.h"

#include <opc/model/Exceptions.h>
#include <opc/model/XercesHelper.h>

#include <string>

namespace opc {
namespace qxservices {
namespace detail {

using opc::model::XercesHelper;

xercesc::DOMDocument* readPartDocument(xercesc::DOMLSParser& parser, opc::InputStream& in, bool validate) {
    try {
        return XercesHelper::readDocumentFromStream(parser, in, validate, std::u16string(), std::u16string());
    } catch (const opc::model::InvalidXMLDocument& error) {
        throw opc::model::InvalidPartContent(error.what());
    }
}

void writePartDocument(xercesc::DOMLSSerializer& writer, xercesc::DOMDocument& document, opc::OutputStream& out) {
    try {
        XercesHelper::writeDocumentToStream(writer, document, out);
    } catch (const opc::model::InvalidXMLDocument& error) {
        // Nothing here takes back bytes that reached the stream before the failure.
        throw opc::model::InvalidPartContent(error.what());
    }
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
