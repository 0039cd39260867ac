#pragma once

#include <xercesc/dom/DOMLSParser.hpp>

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

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
