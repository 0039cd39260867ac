#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>

namespace opc {
namespace qxservices {
namespace detail {

/// Frees every document of the parser when it goes, so that no parsed document outlives
/// the load that made it, whether the load succeeds or throws.
class DocumentPoolReset {
public:
    explicit DocumentPoolReset(xercesc::DOMLSParser& parser) : parser_(parser) {}
    ~DocumentPoolReset() { parser_.resetDocumentPool(); }
    DocumentPoolReset(const DocumentPoolReset&) = delete;
    DocumentPoolReset& operator=(const DocumentPoolReset&) = delete;

private:
    xercesc::DOMLSParser& parser_;
};

/// Parses the XML document of one part, validated against the parser's cached grammars when
/// validate is set. A malformed or invalid document throws opc::model::InvalidPartContent
/// with the parser's message. The parser owns the document: hold a DocumentPoolReset.
xercesc::DOMDocument* readPartDocument(xercesc::DOMLSParser& parser, opc::InputStream& in, bool validate);

/// Writes the document of one part; a failing writer throws opc::model::InvalidPartContent
/// with its message.
void writePartDocument(xercesc::DOMLSSerializer& writer, xercesc::DOMDocument& document, opc::OutputStream& out);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
