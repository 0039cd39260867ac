#pragma once

#include <xercesc/dom/DOMLSParser.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>

#include <initializer_list>
#include <memory>

namespace opc {
namespace qxservices {
namespace detail {

/// A parser input over a constant schema text, which it neither copies nor frees.
std::unique_ptr<xercesc::Wrapper4InputSource> makeSchemaInput(const char* schema, const char16_t* systemId);

/// Compiles the inputs, in the given order, into the parser's grammar cache, with the XML
/// error handler installed for the time and removed afterwards. Stops at the first failure
/// with opc::model::InvalidXMLSchema "Schema could not be loaded: <reason>".
void cacheSchemaGrammars(xercesc::DOMLSParser& parser,
                         std::initializer_list<const xercesc::Wrapper4InputSource*> inputs);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
