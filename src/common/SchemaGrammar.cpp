/*
 * Turns schema texts held in memory into grammars cached by a parser, for later validation.
 * makeSchemaInput wraps each text as a parser input, and cacheSchemaGrammars loads such inputs one
 * after another while a temporary error handler is installed. Both ways a load can fail, an
 * exception or a null grammar, end as InvalidXMLSchema.
 */
#include "common/SchemaGrammar.h"

#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/XercesHelper.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstring>
#include <string>

namespace opc {
namespace qxservices {
namespace detail {
namespace {

const char kSchemaFailure[] = "Schema could not be loaded: ";

// Takes the schema error handler off the parser again, also when a grammar fails.
class ErrorHandlerScope {
public:
    ErrorHandlerScope(xercesc::DOMConfiguration& config, xercesc::DOMErrorHandler& handler) : config_(config) {
        config_.setParameter(xercesc::XMLUni::fgDOMErrorHandler, &handler);
    }
    // Sets the handler to null and does not restore an earlier one, so a handler the caller had
    // installed is gone afterwards.
    ~ErrorHandlerScope() {
        config_.setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<const void*>(nullptr));
    }
    ErrorHandlerScope(const ErrorHandlerScope&) = delete;
    ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

private:
    xercesc::DOMConfiguration& config_;
};

}  // namespace

std::unique_ptr<xercesc::Wrapper4InputSource> makeSchemaInput(const char* schema, const char16_t* systemId) {
    // The length comes from strlen, so the text must end in a null character. The false leaves the
    // buffer with the caller, who must keep it alive as long as the input.
    auto source = std::make_unique<xercesc::MemBufInputSource>(
        reinterpret_cast<const XMLByte*>(schema), std::strlen(schema), systemId, false,
        xercesc::XMLPlatformUtils::fgMemoryManager);
    auto input = std::make_unique<xercesc::Wrapper4InputSource>(source.get(), true,
                                                                xercesc::XMLPlatformUtils::fgMemoryManager);
    // Released only after the wrapper exists: if creating the wrapper throws, the unique_ptr still
    // frees the source, and once it has succeeded, keeping both owners would free it twice.
    source.release();  // NOLINT(bugprone-unused-return-value): adopted by the wrapper
    return input;
}

void cacheSchemaGrammars(xercesc::DOMLSParser& parser,
                         std::initializer_list<const xercesc::Wrapper4InputSource*> inputs) {
    // Declared before the scope so that it is destroyed after it; the parser never keeps a pointer
    // to a dead handler.
    opc::model::XercesErrorHandler errorHandler;
    const ErrorHandlerScope scope(*parser.getDomConfig(), errorHandler);
    for (const xercesc::Wrapper4InputSource* input : inputs) {
        try {
            // The last argument asks the parser to keep the grammar in its cache. Inputs loaded
            // before a failing one are not removed again here.
            if (!parser.loadGrammar(input, xercesc::Grammar::SchemaGrammarType, true))
                throw opc::model::InvalidXMLSchema(kSchemaFailure + opc::toASCIIString(input->getSystemId()));
        } catch (const opc::model::InvalidXMLDocument& error) {
            throw opc::model::InvalidXMLSchema(kSchemaFailure + std::string(error.what()));
        }
    }
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
