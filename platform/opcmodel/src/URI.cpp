/*
 * Splits URI references held as UTF-16 text into components, resolves one against another, and
 * codes text to and from "%HH" escapes. The URI methods work from the stored text: isAbsolute and
 * resolve split it anew on each call, and resolve joins the chosen components into the text of a
 * new URI. Encoding runs from UTF-16 units to code points to UTF-8 bytes to triplets, and decoding
 * runs the same way back. Malformed input raises no error: an escape that cannot be decoded stays
 * as it stands.
 */
#include <opc/model/URI.h>

#include <cstdint>
#include <string>

namespace opc {
namespace model {

namespace {

bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isUnreserved(char16_t c) { return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~'; }

// Takes either letter case; -1 marks a character that is no hex digit, which encodedByteAt tests
// by sign.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// High half first, in upper case: 0x2F becomes "%2F".
void appendEncodedByte(std::u16string& out, std::uint8_t byte) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    out += u'%';
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// Expects no surrogate and nothing past U+10FFFF; encodeComponent sees to both. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give "%E2%82%AC".
void appendUTF8Encoded(std::u16string& out, char32_t c) {
    if (c < 0x80) {
        appendEncodedByte(out, static_cast<std::uint8_t>(c));
    } else if (c < 0x800) {
        appendEncodedByte(out, static_cast<std::uint8_t>(0xC0 | (c >> 6)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        appendEncodedByte(out, static_cast<std::uint8_t>(0xE0 | (c >> 12)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    } else {
        appendEncodedByte(out, static_cast<std::uint8_t>(0xF0 | (c >> 18)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
        appendEncodedByte(out, static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
    }
}

void appendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Above U+FFFF the 20 bits left are shared by two units: U+1F600 leaves 0xF600, whose
        // upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

/// The byte of a "%HH" at position, or -1 when there is none.
int encodedByteAt(const std::u16string& text, std::size_t position) {
    // The sum is compared with the size, rather than 3 being subtracted from it, because an
    // unsigned subtraction would wrap for text shorter than a triplet.
    if (position + 3 > text.size() || text[position] != u'%') return -1;
    const int high = hexValue(text[position + 1]);
    const int low = hexValue(text[position + 2]);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

/// Decodes one UTF-8 sequence of "%HH" triplets at position; false when it is not one
/// well-formed sequence (overlong forms, surrogates and values past U+10FFFF included).
bool decodeSequence(const std::u16string& text, std::size_t position, char32_t& c, std::size_t& length) {
    const int lead = encodedByteAt(text, position);
    if (lead < 0) return false;
    std::size_t count;
    char32_t minimum;
    // An ASCII byte stands alone; length counts UTF-16 units of the input, so one triplet is 3.
    if (lead < 0x80) {
        c = static_cast<char32_t>(lead);
        length = 3;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 1, minimum = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2, minimum = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3, minimum = 0x10000, c = lead & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return false;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        const int next = encodedByteAt(text, position + 3 * i);
        // A sequence cut off by the end of the text also fails here, since encodedByteAt then
        // returns -1.
        if (next < 0 || (next & 0xC0) != 0x80) return false;
        c = (c << 6) | static_cast<char32_t>(next & 0x3F);
    }
    // The minimum catches overlong forms: "%C0%AF" yields 0x2F, below 0x80. "%ED%A0%80" yields
    // 0xD800 and falls to the surrogate test. On failure c may already hold a partial value, so
    // callers must not use it.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    length = 3 * (count + 1);
    return true;
}

/// The five components of a URI reference (RFC 3986, appendix B).
struct Components {
    // The flags tell an empty component from an absent one: "a?" has a query, "a" has none, and
    // join must write them differently.
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::u16string scheme, authority, path, query, fragment;
};

Components split(const std::u16string& text) {
    Components parts;
    std::size_t position = 0;
    // A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":".
    if (!text.empty() && isAlpha(text[0])) {
        std::size_t end = 1;
        while (end < text.size() && (isAlpha(text[end]) || isDigit(text[end]) || text[end] == u'+' ||
                                     text[end] == u'-' || text[end] == u'.')) {
            ++end;
        }
        // Without the colon position stays 0 and the scanned letters are left to the path: in
        // "a/b:c" the scan stops at the slash, so the later colon makes no scheme.
        if (end < text.size() && text[end] == u':') {
            parts.hasScheme = true;
            parts.scheme = text.substr(0, end);
            position = end + 1;
        }
    }
    // position is at most the text's size here, which compare accepts, so "http:" simply has no
    // authority.
    if (text.compare(position, 2, u"//") == 0) {
        const std::size_t end = text.find_first_of(u"/?#", position + 2);
        parts.hasAuthority = true;
        parts.authority = text.substr(position + 2, end == std::u16string::npos ? std::u16string::npos : end - position - 2);
        position = end == std::u16string::npos ? text.size() : end;
    }
    std::size_t end = text.find_first_of(u"?#", position);
    parts.path = text.substr(position, end == std::u16string::npos ? std::u16string::npos : end - position);
    position = end == std::u16string::npos ? text.size() : end;
    if (position < text.size() && text[position] == u'?') {
        // Only "#" ends a query; further "?" and "/" characters belong to it.
        end = text.find(u'#', position);
        parts.hasQuery = true;
        parts.query = text.substr(position + 1, end == std::u16string::npos ? std::u16string::npos : end - position - 1);
        position = end == std::u16string::npos ? text.size() : end;
    }
    if (position < text.size() && text[position] == u'#') {
        parts.hasFragment = true;
        parts.fragment = text.substr(position + 1);
    }
    return parts;
}

std::u16string join(const Components& parts) {
    std::u16string text;
    if (parts.hasScheme) text += parts.scheme + u":";
    if (parts.hasAuthority) text += u"//" + parts.authority;
    text += parts.path;
    if (parts.hasQuery) text += u"?" + parts.query;
    if (parts.hasFragment) text += u"#" + parts.fragment;
    return text;
}

/// RFC 3986, section 5.2.4.
std::u16string removeDotSegments(std::u16string input) {
    // Each turn takes something off the front of input or shortens it, and finished segments
    // gather in output.
    std::u16string output;
    while (!input.empty()) {
        if (input.compare(0, 3, u"../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, u"./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, u"/./") == 0) {
            // The second slash stays, as it opens the next segment.
            input.erase(0, 2);
        } else if (input == u"/.") {
            input.erase(1);  // leaves "/"
        } else if (input.compare(0, 4, u"/../") == 0 || input == u"/..") {
            // A size of 3 means input is exactly "/..", which must leave a closing "/"; otherwise
            // "/../x" becomes "/x".
            input = input.size() == 3 ? std::u16string(u"/") : input.substr(3);
            const std::size_t last = output.rfind(u'/');
            // Drops the last finished segment with its slash. With output empty nothing is
            // dropped, so extra ".." segments cannot climb above the root.
            output.erase(last == std::u16string::npos ? 0 : last);
        } else if (input == u"." || input == u"..") {
            input.clear();
        } else {
            // The search skips a leading slash; finding it at 0 would move nothing to output and
            // the loop would never end.
            const std::size_t next = input.find(u'/', input[0] == u'/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::u16string::npos ? input.size() : next);
        }
    }
    return output;
}

/// RFC 3986, section 5.2.3.
std::u16string merge(const Components& base, const std::u16string& referencePath) {
    if (base.hasAuthority && base.path.empty()) return u"/" + referencePath;
    const std::size_t last = base.path.rfind(u'/');
    if (last == std::u16string::npos) return referencePath;
    // Keeps the base up to its last slash: "/word/document.xml" and "media/image1.png" give
    // "/word/media/image1.png".
    return base.path.substr(0, last + 1) + referencePath;
}

}  // namespace

URI::URI() = default;

URI::URI(const std::u16string& text) : text_(text) {}

bool URI::isAbsolute() const { return split(text_).hasScheme; }

// Takes each component from the reference or from this URI, depending on the first component the
// reference has; this URI is the base and stays unchanged.
URI URI::resolve(const URI& reference) const {
    const Components ref = split(reference.text_);
    const Components base = split(text_);
    Components target;
    if (ref.hasScheme || ref.hasAuthority) {
        target = ref;
        target.path = removeDotSegments(ref.path);
    } else {
        // An empty path means the base document itself, so its path is taken over as it is, and
        // its query too unless the reference brings one.
        if (ref.path.empty()) {
            target.path = base.path;
            target.hasQuery = ref.hasQuery || base.hasQuery;
            target.query = ref.hasQuery ? ref.query : base.query;
        } else {
            target.path = removeDotSegments(ref.path[0] == u'/' ? ref.path : merge(base, ref.path));
            target.hasQuery = ref.hasQuery;
            target.query = ref.query;
        }
        target.hasAuthority = base.hasAuthority;
        target.authority = base.authority;
    }
    // Done for both branches: a reference such as "//g" replaces the authority but still needs the
    // base's scheme.
    if (!ref.hasScheme) {
        target.hasScheme = base.hasScheme;
        target.scheme = base.scheme;
    }
    // The base's fragment is never inherited.
    target.hasFragment = ref.hasFragment;
    target.fragment = ref.fragment;
    return URI(join(target));
}

// Built on first use, so it is ready even for initialisers of other static objects, and the
// reference stays valid between calls.
const std::u16string& URI::getSlash() {
    static const std::u16string slash(u"/");
    return slash;
}

const std::u16string& URI::getDot() {
    static const std::u16string dot(u".");
    return dot;
}

// Characters in kept pass unescaped beside the unreserved ones; "%" is escaped unless listed
// there, which is what lets decodeComponent restore the text.
std::u16string URI::encodeComponent(const std::u16string& text, const std::u16string& kept) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isUnreserved(unit) || kept.find(unit) != std::u16string::npos) {
            out += unit;
            continue;
        }
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate has no UTF-8 form, so U+FFFD replaces it and decoding cannot bring
            // it back.
            c = 0xFFFD;
        }
        appendUTF8Encoded(out, c);
    }
    return out;
}

// Makes a single pass and never rescans its output, so "%2525" becomes "%25", not "%".
std::u16string URI::decodeComponent(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t length = 0;
        if (text[i] == u'%' && decodeSequence(text, i, c, length)) {
            appendCodePoint(out, c);
            i += length;
        } else {
            // Copies one unit only, so a good escape after a broken one is still decoded: "%zz%20"
            // becomes "%zz" and a space.
            out += text[i++];
        }
    }
    return out;
}

}  // namespace model
}  // namespace opc
