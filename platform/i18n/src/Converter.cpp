#include "Converter.h"

#include <qf/i18n/CvtExceptions.h>

#include <cctype>
#include <cstdio>

namespace qf {
namespace i18n {
namespace detail {

namespace {

std::string hexCodePoint(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
    return text;
}

}  // namespace

std::string normaliseEncodingName(const std::string& name) {
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) result += static_cast<char>(std::toupper(u));
        else if (c == '/') result += c;  // keeps "//TRANSLIT"-style suffixes apart from the plain name
    }
    return result;
}

std::unique_ptr<Converter> makeConverter(const std::string& encoding, bool tolerant, Direction direction) {
    const std::string key = normaliseEncodingName(encoding);
    if (key == "UTF8") return makeUtf8Converter(encoding, tolerant);
    if (key == "ISO88591" || key == "LATIN1" || key == "L1" || key == "ISOIR100" || key == "CP819" ||
        key == "IBM819")
        return makeSingleByteConverter(encoding, tolerant, 0xFF);
    if (key == "USASCII" || key == "ASCII" || key == "ANSIX341968" || key == "646" || key == "ISO646US" ||
        key == "US")
        return makeSingleByteConverter(encoding, tolerant, 0x7F);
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

void throwOutputTooSmall(std::size_t outSize) {
    throw CvtExceptionBase("The encoded text does not fit in an output buffer of " + std::to_string(outSize) +
                           " bytes");
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
