#pragma once

// Helpers of the core-properties tests: byte streams over text, an outline of an XML
// document's element structure, and validation with an independent validator.

#include <opc/StreamAdaptors.h>
#include <opc/Text.h>
#include <opc/model/XercesHelper.h>

#include <qxtest/TempDir.h>

#include <cstdlib>
#include <string>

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
        if (e.getAttributes()->getLength() > 0) text += u" @" + opc::toString(std::to_string(e.getAttributes()->getLength()), true);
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

}  // namespace testing
}  // namespace qxservices
}  // namespace opc
