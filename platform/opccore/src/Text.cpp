#include <opc/Exception.h>
#include <opc/Text.h>

#include <qf/i18n/Codecvt.h>
#include <qf/i18n/QxLocale.h>
#include <qf/i18n/Utf8.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

namespace opc {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks UTF-16 text by code point; onLone is called for a surrogate without its partner.
template <typename OnCodePoint, typename OnLone>
void forEachCodePoint(const std::u16string& text, OnCodePoint onCodePoint, OnLone onLone) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            onCodePoint(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            onLone();
        } else {
            onCodePoint(char32_t(c));
        }
    }
}

void appendUTF16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// The length of the well-formed UTF-8 sequence at text[i] (Unicode table 3-7), or 0 when
// none starts there; `valid` is then the length of its longest valid prefix (at least 1),
// which tolerant decoding replaces by one U+FFFD.
std::size_t utf8SequenceAt(const std::string& text, std::size_t i, char32_t& cp, std::size_t& valid) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    valid = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (b & 0x3F);
        valid = k + 1;
    }
    return length;
}

std::u16string decodeUTF8(const std::string& text, bool tolerant) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t valid = 1;
        const std::size_t length = utf8SequenceAt(text, i, cp, valid);
        if (length == 0) {
            if (!tolerant) throw Exception("Invalid UTF-8 text");
            out.push_back(static_cast<char16_t>(replacementCharacter));
            i += valid;
        } else {
            appendUTF16(out, cp);
            i += length;
        }
    }
    return out;
}

void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool isWhiteSpace(char16_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The user's encoding as this thread's paths last saw it. A file's path is converted by
// several calls of the local accessor: the name is compared where it is kept, not copied,
// and a converter is made again only when the encoding changes. UTF-8 needs none. A
// converter is used by one thread at a time.
struct NativeEncoding {
    std::string name;
    bool current = false;  // name and what goes with it are made for the encoding seen last
    bool utf8 = false;
    std::unique_ptr<qf::i18n::codecvt_ustring_to_string> converter;  // for any other encoding
};

const NativeEncoding& nativeEncoding() {
    thread_local NativeEncoding encoding;
    const qf::i18n::QxLocale& locale = qf::i18n::QxLocale::global();
    if (!encoding.current || !locale.hasDefaultEncoding(encoding.name)) {
        encoding.current = false;
        encoding.converter.reset();
        encoding.name = locale.getDefaultEncoding();
        encoding.utf8 = qf::i18n::isUtf8Encoding(encoding.name);
        if (!encoding.utf8) encoding.converter = std::make_unique<qf::i18n::codecvt_ustring_to_string>(encoding.name, false);
        encoding.current = true;
    }
    return encoding;
}

// UTF-16 to UTF-8 as the strict converter writes it; false for a lone surrogate, the only
// thing it refuses.
bool toUTF8Path(const std::u16string& path, std::string& native) {
    native.clear();
    native.reserve(path.size());
    bool whole = true;
    forEachCodePoint(
        path, [&native](char32_t cp) { appendUTF8(native, cp); }, [&whole] { whole = false; });
    return whole;
}

}  // namespace

std::u16string toString(const std::string& text, bool fromUserEncoding) {
    if (!fromUserEncoding) return decodeUTF8(text, true);
    const qf::i18n::codecvt_string_to_ustring converter("", true);
    return converter.convert(text.data(), text.size());
}

std::string toUDEString(const std::u16string& text) {
    try {
        const qf::i18n::codecvt_ustring_to_string converter("", true);
        std::string out(converter.length(text.data(), text.size()), '\0');
        out.resize(converter.convert(out.data(), out.size(), text.data(), text.size()));
        return out;
    } catch (const std::exception&) {
        // Messages are built with this function, so it must give some text whatever the
        // locale: without a usable converter the text is given in ASCII.
        return toASCIIString(text);
    }
}

bool toNativePath(const std::u16string& path, std::string& native) {
    if (path.find(u'\0') != std::u16string::npos) return false;
    try {
        const NativeEncoding& encoding = nativeEncoding();
        if (encoding.utf8) return toUTF8Path(path, native);
        const qf::i18n::codecvt_ustring_to_string& converter = *encoding.converter;
        native.assign(converter.length(path.data(), path.size()), '\0');
        native.resize(converter.convert(native.data(), native.size(), path.data(), path.size()));
    } catch (const std::exception&) {
        return false;
    }
    // An encoding may map a character to a NUL byte.
    return native.find('\0') == std::string::npos;
}

std::string toASCIIString(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(
        text, [&out](char32_t cp) { out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?'); },
        [&out] { out.push_back('?'); });
    return out;
}

std::wstring toWideString(const std::u16string& text) {
    static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32 on the platforms built for");
    std::wstring out;
    out.reserve(text.size());
    forEachCodePoint(
        text, [&out](char32_t cp) { out.push_back(static_cast<wchar_t>(cp)); },
        [&out] { out.push_back(static_cast<wchar_t>(replacementCharacter)); });
    return out;
}

std::u16string fromUTF8(const std::string& text) { return decodeUTF8(text, false); }

std::string toUTF8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(
        text, [&out](char32_t cp) { appendUTF8(out, cp); },
        [] { throw Exception("Invalid UTF-16 text"); });
    return out;
}

int caselessCompare(const std::u16string& a, const std::u16string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = foldAscii(a[i]);
        const char16_t y = foldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool hasWhitespace(const std::u16string& text) { return std::any_of(text.begin(), text.end(), isWhiteSpace); }

}  // namespace opc
