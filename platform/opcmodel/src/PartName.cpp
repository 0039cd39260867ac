/*
 * Checks, compares and classifies the names of parts in a package. Both constructors end in the
 * same validity check, which splits the text at its slashes and tests each segment, so a
 * constructed name starts with a slash and has no empty segment. Equality, ordering and the
 * relationships test fold ASCII case and leave other characters alone.
 */
#include <opc/model/PartName.h>

#include <opc/Text.h>
#include <opc/model/Exceptions.h>

#include <string_view>

namespace opc {
namespace model {

namespace {

bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isUnreserved(char16_t c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }
bool isSubDelimiter(char16_t c) { return std::u16string_view(u"!$&'()*+,;=").find(c) != std::u16string_view::npos; }

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

char16_t foldASCII(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

/// Characters beyond ASCII as an IRI allows them: no C1 control, no non-character at the
/// end of a plane, surrogates only in pairs. position moves past a pair.
bool isValidNonASCII(const std::u16string& text, std::size_t& position) {
    const char16_t c = text[position];
    if (c < 0xA0 || c == 0xFFFE || c == 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (position + 1 >= text.size() || text[position + 1] < 0xDC00 || text[position + 1] > 0xDFFF) return false;
        ++position;
    }
    return true;
}

bool isValidSegment(const std::u16string& text, std::size_t begin, std::size_t end) {
    if (begin == end) return false;           // empty segment, "//" or trailing "/"
    if (text[end - 1] == u'.') return false;  // covers "." and ".."
    for (std::size_t i = begin; i < end; ++i) {
        const char16_t c = text[i];
        if (c == u'%') {
            // Both hex digits must lie inside this segment: in /a%2 the escape starts at 2 and the
            // segment ends at 4, so it is refused.
            if (i + 2 >= end) return false;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            // %41 gives 4 * 16 + 1 = 65, the letter A, which is refused below; %C3 gives 195 and
            // passes.
            const char16_t decoded = static_cast<char16_t>(high * 16 + low);
            // An escaped separator would change the segments; an escaped unreserved
            // character would give one part two names.
            if (decoded == u'/' || decoded == u'\\' || isUnreserved(decoded)) return false;
            // The loop's own step then moves past the second digit.
            i += 2;
        } else if (c < 0x80) {
            if (!isUnreserved(c) && !isSubDelimiter(c) && c != u':' && c != u'@') return false;
        } else if (!isValidNonASCII(text, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

PartName::PartName(const URI& uri) : PartName(uri.toString()) {}

PartName::PartName(const std::u16string& text) : text_(text) {
    if (!isValid(text_)) throw InvalidPartName("Invalid part name: " + opc::toUDEString(text_));
}

bool PartName::isValid(const std::u16string& text) {
    if (text.empty() || text[0] != u'/') return false;
    std::size_t begin = 1;
    while (true) {
        const std::size_t end = text.find(u'/', begin);
        // For /a/ the second round starts at 3, the size of the text, and the empty segment is
        // refused.
        if (!isValidSegment(text, begin, end == std::u16string::npos ? text.size() : end)) return false;
        if (end == std::u16string::npos) return true;
        begin = end + 1;
    }
}

bool PartName::isRelationshipsPartName() const {
    const std::u16string key = getEquivalenceKey();
    const std::size_t last = key.rfind(u'/');
    const std::u16string suffix(u".rels");
    // The length test goes first: for a key shorter than the suffix, the subtraction that gives
    // compare its position would wrap.
    if (key.size() - last - 1 < suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::u16string folder(u"/_rels");
    // In /word/_rels/document.xml.rels the last slash is at 11, so the six characters from 5 are
    // compared. The guard keeps the subtraction from wrapping.
    return last >= folder.size() && key.compare(last - folder.size(), folder.size(), folder) == 0;
}

std::u16string PartName::getEquivalenceKey() const {
    std::u16string key(text_);
    for (char16_t& c : key) c = foldASCII(c);
    return key;
}

// Folding never changes the length, so names of different sizes differ. The result must agree with
// getEquivalenceKey, which operator< compares.
bool PartName::operator==(const PartName& other) const {
    if (text_.size() != other.text_.size()) return false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (foldASCII(text_[i]) != foldASCII(other.text_[i])) return false;
    }
    return true;
}

bool PartName::operator<(const PartName& other) const { return getEquivalenceKey() < other.getEquivalenceKey(); }

}  // namespace model
}  // namespace opc
