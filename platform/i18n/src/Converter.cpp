/*
 * Turns an encoding name into a converter and words the errors that the converters share.
 * handEncodingOf normalises the name and looks it up among the aliases of UTF-8, ISO-8859-1 and
 * US-ASCII; makeConverter builds a hand-written converter for a match and leaves any other name to
 * iconv. isKnownEncoding asks makeConverter itself, so the two cannot disagree.
 */
#include "Converter.h"

#include <qf/i18n/CvtExceptions.h>

#include <cstdio>

namespace qf {
namespace i18n {
namespace detail {

namespace {

// Pads to four digits and lets longer values grow, so 0xE9 gives "U+00E9" and 0x1F600 gives
// "U+1F600". Even a full 32-bit value needs only 11 of the 16 bytes.
std::string hexCodePoint(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
    return text;
}

// The aliases that iconv gives the two encodings, normalised.
const char* const kLatin1Names[] = {"ISO88591", "ISO885911987", "88591", "LATIN1", "L1", "ISOIR100",
                                    "CP819", "IBM819", "CSISOLATIN1"};
const char* const kAsciiNames[] = {"USASCII", "ASCII", "US", "ANSIX341968", "ANSIX341986", "ISO646US",
                                   "ISO646IRV1991", "ISOIR6", "IBM367", "CP367", "CSASCII"};

// The key must already be normalised, and so must the table entries: one with a hyphen or a small
// letter would never match.
template <std::size_t N>
bool isOneOf(const std::string& key, const char* const (&names)[N]) {
    for (const char* name : names) {
        if (key == name) return true;
    }
    return false;
}

}  // namespace

// "ISO_8859-1:1987" becomes "ISO885911987", which is in the Latin-1 table. "UTF-8//TRANSLIT"
// becomes "UTF8//TRANSLIT", matches nothing and so reaches iconv with its suffix.
std::string normaliseEncodingName(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        // ASCII rules: the C library's character classes follow the process's locale.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) result += c;
        else if (c >= 'a' && c <= 'z') result += static_cast<char>(c - 'a' + 'A');
        else if (c == '/') result += c;  // keeps "//TRANSLIT"-style suffixes apart from the plain name
    }
    return result;
}

bool isKnownEncoding(const std::string& encoding) {
    try {
        // The converter is dropped at once; only whether it could be built matters. Failures other
        // than an unknown name are passed on.
        makeConverter(encoding, true, Direction::Decode);
        return true;
    } catch (const CvtUnknownEncoding&) {
        return false;
    }
}

HandEncoding handEncodingOf(const std::string& encoding) {
    // Has to come before normalising, which drops NUL bytes: "UTF-8" followed by a NUL would
    // otherwise become "UTF8" and match.
    if (encoding.find('\0') != std::string::npos) return HandEncoding::None;
    const std::string key = normaliseEncodingName(encoding);
    if (key == "UTF8") return HandEncoding::Utf8;
    if (isOneOf(key, kLatin1Names)) return HandEncoding::Latin1;
    if (isOneOf(key, kAsciiNames)) return HandEncoding::Ascii;
    return HandEncoding::None;
}

std::unique_ptr<Converter> makeConverter(const std::string& encoding, bool tolerant, Direction direction) {
    // iconv reads an empty name as the C library's locale, and a name with a NUL byte cut
    // short: either would select some other encoding than the one asked for.
    if (encoding.empty() || encoding.find('\0') != std::string::npos) throwUnknownEncoding(encoding);
    // The converters get the name as the caller wrote it, not the normalised key, so that
    // encoding() and the error messages show it unchanged.
    switch (handEncodingOf(encoding)) {
        case HandEncoding::Utf8: return makeUtf8Converter(encoding, tolerant);
        case HandEncoding::Latin1: return makeSingleByteConverter(encoding, tolerant, 0xFF);
        case HandEncoding::Ascii: return makeSingleByteConverter(encoding, tolerant, 0x7F);
        case HandEncoding::None: break;
    }
    return makeIconvConverter(encoding, tolerant, direction);
}

void throwInvalidInput(const std::string& encoding, std::size_t offset) {
    throw CvtInvalidCharacter("Invalid " + encoding + " byte sequence at offset " + std::to_string(offset));
}

void throwTruncatedInput(const std::string& encoding, std::size_t offset) {
    throw CvtInvalidCharacter("Truncated " + encoding + " byte sequence at offset " + std::to_string(offset));
}

void throwUnencodable(const std::string& encoding, char32_t codePoint) {
    throw CvtInvalidCharacter("The character " + hexCodePoint(codePoint) + " cannot be encoded in " + encoding);
}

void throwLoneSurrogate(char16_t unit, std::size_t offset) {
    throw CvtInvalidCharacter("Lone surrogate " + hexCodePoint(unit) + " in UTF-16 input at offset " +
                              std::to_string(offset));
}

void throwUnknownEncoding(const std::string& encoding) {
    throw CvtUnknownEncoding("Unknown encoding: " + encoding);
}

// Throws the base type, so that a handler for CvtInvalidCharacter does not mistake a short buffer
// for bad text.
void throwOutputTooSmall(std::size_t outSize) {
    throw CvtExceptionBase("The encoded text does not fit in an output buffer of " + std::to_string(outSize) +
                           " bytes");
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
