#pragma once
// Pieces that several benchmark programs share: a caller's in-memory content source, a
// consumer that drains a stream, Latin-1 prose to re-encode, and Xerces set up alone to parse
// and validate manifests.

#include <opc/InputStream.h>
#include <opc/StreamAdaptors.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/IContentSource.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>

namespace bench {

/// Content held in memory, as a caller's source would hand it over.
class MemorySource : public opc::qxservices::IContentSource {
public:
    MemorySource(const opc::ByteArray& content, const char16_t* type) : type_(type), stream_(content) {}
    opc::model::ContentType getContentType() override { return type_; }
    opc::InputStream& getInputStream() override { return stream_; }

private:
    opc::model::ContentType type_;
    opc::ByteArrayInAdaptor stream_;
};

/// Latin-1 prose: mostly ASCII, one letter in twenty outside it.
inline opc::ByteArray latin1Text(std::size_t size) {
    const char* const words[] = {"caf\xE9", "na\xEFve", "r\xE9sum\xE9", "package", "the", "of", "files",
                                 "\xFC" "ber", "content", "stream", "and", "transform", "\xE0", "source"};
    opc::ByteArray content;
    content.reserve(size);
    std::mt19937 random(2);
    while (content.size() < size) {
        const char* word = words[random() % (sizeof words / sizeof *words)];
        content.insert(content.end(), word, word + std::strlen(word));
        content.push_back(random() % 12 == 0 ? '\n' : ' ');
    }
    content.resize(size);
    return content;
}

/// Reads a stream to its end the way a consumer copying it out would; returns the byte count.
inline std::uint64_t drain(opc::InputStream& in) {
    static std::uint8_t chunk[64 * 1024];
    std::uint64_t total = 0;
    while (!in.eof()) total += in.read(chunk, sizeof chunk);
    return total;
}

/// Counts the errors (not the warnings) that a parser reports.
struct CountingErrorHandler : xercesc::DOMErrorHandler {
    bool handleError(const xercesc::DOMError& error) override {
        if (error.getSeverity() != xercesc::DOMError::DOM_SEVERITY_WARNING) ++count;
        return true;
    }
    int count = 0;
};

/// Xerces alone: a parser with the current manifest schema in its grammar cache, validating
/// every parse against it, as the library's reader is set up. The caller releases it.
inline xercesc::DOMLSParser* createManifestParser(xercesc::DOMImplementation& implementation,
                                                  CountingErrorHandler& errors) {
    using namespace xercesc;
    DOMLSParser* parser = implementation.createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    DOMConfiguration& config = *parser->getDomConfig();
    config.setParameter(XMLUni::fgDOMNamespaces, true);
    config.setParameter(XMLUni::fgXercesSchema, true);
    config.setParameter(XMLUni::fgDOMErrorHandler, &errors);
    const char* schema = opc::qxservices::FileSystemSerializer::SCHEMA;
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(schema), std::strlen(schema), u"filesystemManifest.xsd",
                             false);
    Wrapper4InputSource input(&source, false);
    if (!parser->loadGrammar(&input, Grammar::SchemaGrammarType, true) || errors.count != 0) {
        parser->release();
        throw std::runtime_error("the manifest schema did not load");
    }
    config.setParameter(XMLUni::fgXercesUseCachedGrammarInParse, true);
    config.setParameter(XMLUni::fgDOMValidate, true);
    config.setParameter(XMLUni::fgXercesLoadSchema, false);
    return parser;
}

}  // namespace bench
