#pragma once

// Helpers of the core-properties tests: printing of optional values, byte streams over
// text, an outline of an XML document's element structure, the XML reader's own message for
// a document, and validation with an independent validator.

#include <opc/StreamAdaptors.h>
#include <opc/Text.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/CoreProperties.h>

#include <qxtest/TempDir.h>

#include <boost/optional.hpp>
#include <gtest/gtest.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace boost {

// Lets failed expectations on optional strings and times print their values; found by
// argument-dependent lookup.
template <class T>
void PrintTo(const optional<T>& value, std::ostream* os) {
    if (value)
        *os << ::testing::PrintToString(*value);
    else
        *os << "(unset)";
}

}  // namespace boost

namespace opc {
namespace qxservices {
namespace testing {

inline opc::ByteArray toBytes(const std::string& text) { return opc::ByteArray(text.begin(), text.end()); }

inline std::string toText(const opc::ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string utf8(const char16_t* text) { return opc::toUTF8(text); }

/// The root and its child elements, one per line: "{namespace}prefix:name" (no prefix part
/// when there is none), " @N" for N attributes, then "=text" for a child. "standalone" ends
/// the first line when the document is flagged so.
inline std::string outline(const std::string& xml) {
    const opc::model::XercesGuard guard;
    const opc::model::XercesHelper::ParserPtr parser = opc::model::XercesHelper::createParser();
    const opc::ByteArray bytes = toBytes(xml);
    opc::ByteArrayInAdaptor in(bytes);
    xercesc::DOMDocument* document =
        opc::model::XercesHelper::readDocumentFromStream(*parser, in, false, std::u16string(), std::u16string());
    auto name = [](const xercesc::DOMElement& e) {
        std::u16string text = u"{" + std::u16string(e.getNamespaceURI() ? e.getNamespaceURI() : u"") + u"}";
        if (e.getPrefix()) text += std::u16string(e.getPrefix()) + u":";
        text += e.getLocalName() ? e.getLocalName() : e.getTagName();
        // Namespace declarations are how the namespace is written, not attributes.
        std::size_t attributes = 0;
        for (XMLSize_t i = 0; i < e.getAttributes()->getLength(); ++i) {
            const XMLCh* ns = e.getAttributes()->item(i)->getNamespaceURI();
            if (!ns || std::u16string(ns) != u"http://www.w3.org/2000/xmlns/") ++attributes;
        }
        if (attributes > 0) text += u" @" + opc::toString(std::to_string(attributes), true);
        return opc::toUTF8(text);
    };
    const xercesc::DOMElement* root = document->getDocumentElement();
    std::string result = name(*root);
    if (document->getXmlStandalone()) result += " standalone";
    for (const xercesc::DOMElement* child = root->getFirstElementChild(); child;
         child = child->getNextElementSibling()) {
        std::u16string text;
        opc::model::XercesHelper::getElementText(child, text);
        result += "\n" + name(*child) + "=" + opc::toUTF8(text);
    }
    parser->resetDocumentPool();
    return result;
}

/// The message with which the XML reader refuses xml: validated against schema when one is
/// given, else only parsed. Empty when the reader accepts the document.
inline std::string readerMessage(const std::string& xml, const char* schema) {
    const opc::model::XercesGuard guard;
    const opc::model::XercesHelper::ParserPtr parser = opc::model::XercesHelper::createParser();
    if (schema) {
        parser->getDomConfig()->setParameter(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
        auto source = std::make_unique<xercesc::MemBufInputSource>(reinterpret_cast<const XMLByte*>(schema),
                                                                   std::strlen(schema), u"schema.xsd", false);
        const xercesc::Wrapper4InputSource input(source.release(), true);
        parser->loadGrammar(&input, xercesc::Grammar::SchemaGrammarType, true);
    }
    const opc::ByteArray bytes = toBytes(xml);
    opc::ByteArrayInAdaptor in(bytes);
    std::string message;
    try {
        opc::model::XercesHelper::readDocumentFromStream(*parser, in, schema != nullptr, std::u16string(),
                                                         std::u16string());
    } catch (const opc::model::InvalidXMLDocument& e) {
        message = e.what();
    }
    parser->resetDocumentPool();
    return message;
}

/// True when xmllint is on the PATH.
inline bool haveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

/// Validates the document against the schema with xmllint; true when it is valid.
inline bool validatesWithXmllint(const std::string& schema, const std::string& document) {
    const qxtest::TempDir dir;
    qxtest::writeFile(dir.file("schema.xsd"), schema);
    qxtest::writeFile(dir.file("document.xml"), document);
    const std::string command = "xmllint --noout --nonet --schema '" + dir.file("schema.xsd") + "' '" +
                                dir.file("document.xml") + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

/// A fixture over one part serializer: load from and save to text.
template <class Serializer>
class PartSerializerTest : public ::testing::Test {
protected:
    void load(const std::string& xml, CoreProperties& properties) {
        const opc::ByteArray bytes = toBytes(xml);
        opc::ByteArrayInAdaptor in(bytes);
        serializer_.load(in, properties);
    }

    std::string save(const CoreProperties& properties) {
        opc::ByteArray bytes;
        opc::ByteArrayOutAdaptor out(bytes);
        serializer_.save(properties, out);
        return toText(bytes);
    }

    Serializer serializer_;
};

}  // namespace testing
}  // namespace qxservices
}  // namespace opc
