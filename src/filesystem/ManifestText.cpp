#include "filesystem/ManifestText.h"

#include <opc/model/XercesHelper.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/validators/datatype/AnyURIDatatypeValidator.hpp>

namespace opc {
namespace qxservices {
namespace detail {
namespace {

bool isXmlWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The whiteSpace "collapse" that schema validation applies to an xsd:anyURI value before it
// checks the value itself.
std::u16string collapseWhiteSpace(const std::u16string& text) {
    std::u16string result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const char16_t c : text) {
        if (isXmlWhiteSpace(c)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result += u' ';
        pendingSpace = false;
        result += c;
    }
    return result;
}

}  // namespace

bool canCarryInXml(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') return false;
        if (c == 0xFFFE || c == 0xFFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;  // a well-formed pair
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::size_t countComponents(const std::u16string& path) {
    std::size_t count = 0;
    for (const char16_t c : path) count += c == u'/' ? 1 : 0;
    return count;
}

bool fitsTreeBounds(const std::u16string& path) {
    return path.size() <= kMaxTreePathLength && countComponents(path) <= kMaxTreePathComponents;
}

bool isValidAnyURI(const std::u16string& text) {
    if (!canCarryInXml(text)) return false;
    // The XML library's own anyURI type, so the answer is the reader's validation.
    const opc::model::XercesGuard guard;
    const std::u16string value = collapseWhiteSpace(text);
    try {
        xercesc::AnyURIDatatypeValidator validator(xercesc::XMLPlatformUtils::fgMemoryManager);
        validator.validate(value.c_str(), nullptr, xercesc::XMLPlatformUtils::fgMemoryManager);
        return true;
    } catch (const xercesc::XMLException&) {
        return false;
    }
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
