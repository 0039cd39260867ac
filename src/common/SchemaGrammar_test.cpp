/*
 * Runs schemas through makeSchemaInput and cacheSchemaGrammars on a real parser and looks at three
 * things: the message of a refusal, the error handler left on the parser, and which grammars
 * reached the cache. The fixture's refusal() turns success or failure into a string the tests can
 * compare.
 */
#include "common/SchemaGrammar.h"

#include <opc/model/Exceptions.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/FileSystemSerializer.h>

#include <gtest/gtest.h>

#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace detail {
namespace {

class SchemaGrammarTest : public ::testing::Test {
protected:
    // The message of the refusal, or "" when the schemas compiled.
    std::string refusal(std::initializer_list<const char*> schemas) {
        // Owns the inputs until the load is over, since cacheSchemaGrammars receives only raw
        // pointers.
        std::vector<std::unique_ptr<xercesc::Wrapper4InputSource>> inputs;
        for (const char* schema : schemas) inputs.push_back(makeSchemaInput(schema, u"test.xsd"));
        try {
            // An initializer_list cannot be filled from a vector at run time, so each supported
            // count has its own call. Pass one or two schemas; with another count nothing is
            // loaded and the result is "".
            if (inputs.size() == 1) cacheSchemaGrammars(*parser_, {inputs[0].get()});
            if (inputs.size() == 2) cacheSchemaGrammars(*parser_, {inputs[0].get(), inputs[1].get()});
        } catch (const opc::model::InvalidXMLSchema& error) {
            EXPECT_EQ(parser_->getDomConfig()->getParameter(xercesc::XMLUni::fgDOMErrorHandler), nullptr)
                << "the error handler stayed on the parser";
            return error.what();
        }
        return "";
    }

    // Must stay declared before parser_: members are destroyed in reverse order, so the guard
    // outlives the parser.
    opc::model::XercesGuard guard_;
    opc::model::XercesHelper::ParserPtr parser_ = opc::model::XercesHelper::createParser();
};

// Well-formed XML, but it refers to a type that XML Schema does not define.
const char kBrokenType[] =
    "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\">"
    "<xsd:element name=\"x\" type=\"xsd:nothing\"/></xsd:schema>";
// The root element is never closed, so this one fails as XML already.
const char kNotWellFormed[] = "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";

TEST_F(SchemaGrammarTest, TheLibrarySchemasCompile) {
    EXPECT_EQ(refusal({FileSystemSerializer::SCHEMA_V1, FileSystemSerializer::SCHEMA}), "");
    EXPECT_EQ(parser_->getDomConfig()->getParameter(xercesc::XMLUni::fgDOMErrorHandler), nullptr);
}

TEST_F(SchemaGrammarTest, ABrokenSchemaIsAnInvalidSchemaWithTheXmlReason) {
    for (const char* schema : {kBrokenType, kNotWellFormed}) {
        SCOPED_TRACE(schema);
        const std::string message = refusal({schema});
        const std::string prefix = "Schema could not be loaded: ";
        // A message of the prefix alone would not do; some reason has to follow it.
        ASSERT_GT(message.size(), prefix.size());
        EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    }
}

TEST_F(SchemaGrammarTest, StopsAtTheFirstFailure) {
    // The second schema would compile; the first failure ends the work.
    const std::string message = refusal({kBrokenType, FileSystemSerializer::SCHEMA});
    EXPECT_NE(message, "");
    // Grammars are looked up by target namespace, so null shows that the second schema was never
    // cached.
    EXPECT_EQ(parser_->getGrammar(FileSystemSerializer::NAMESPACE), nullptr);
}

}  // namespace
}  // namespace detail
}  // namespace qxservices
}  // namespace opc
