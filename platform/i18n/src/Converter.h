#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace qf {
namespace i18n {
namespace detail {

enum class Direction { Decode, Encode };

/// One conversion between an 8-bit encoding and UTF-16, in one or both directions. The
/// public converters only call the operations of the direction they were made for.
/// Not thread-safe: an instance may be used by one thread at a time.
class Converter {
public:
    Converter(std::string encoding, bool tolerant) : encoding_(std::move(encoding)), tolerant_(tolerant) {}
    virtual ~Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    virtual std::u16string decode(const char* begin, std::size_t count) = 0;
    virtual std::size_t length(const char16_t* begin, std::size_t count) = 0;
    virtual std::size_t encode(char* out, std::size_t outSize, const char16_t* begin, std::size_t count) = 0;

    const std::string& encoding() const { return encoding_; }
    bool tolerant() const { return tolerant_; }

private:
    std::string encoding_;
    bool tolerant_;
};

/// The encodings that are converted by hand rather than through iconv.
enum class HandEncoding { None, Utf8, Latin1, Ascii };

/// Which hand-converted encoding the name (or one of its aliases) selects; None for any other.
HandEncoding handEncodingOf(const std::string& encoding);

/// Strict conversion between two hand-converted encodings in one step (see
/// codecvt_string_to_string). Keeps no state between calls.
class DirectConverter {
public:
    DirectConverter(HandEncoding from, HandEncoding to) : from_(from), to_(to) {}

    /// Whether every input that converts is its own conversion.
    bool preservesBytes() const;
    /// The byte count of the conversion, or npos when strict conversion refuses the input.
    std::size_t length(const char* begin, std::size_t count) const;
    /// Writes the conversion of input that length accepts; throws when out is too small.
    std::size_t convert(char* out, std::size_t outSize, const char* begin, std::size_t count) const;

private:
    template <class Sink>
    bool run(Sink& sink, const unsigned char* p, std::size_t count) const;

    HandEncoding from_;
    HandEncoding to_;
};

/// Picks a hand-written converter for UTF-8, ISO-8859-1 and US-ASCII (and their aliases) and
/// iconv for any other name. Throws CvtUnknownEncoding when iconv does not know the name.
std::unique_ptr<Converter> makeConverter(const std::string& encoding, bool tolerant, Direction direction);

std::unique_ptr<Converter> makeUtf8Converter(const std::string& encoding, bool tolerant);
/// maxCode is 0xFF for ISO-8859-1 and 0x7F for US-ASCII.
std::unique_ptr<Converter> makeSingleByteConverter(const std::string& encoding, bool tolerant, char16_t maxCode);
std::unique_ptr<Converter> makeIconvConverter(const std::string& encoding, bool tolerant, Direction direction);

/// Whether makeConverter accepts the name.
bool isKnownEncoding(const std::string& encoding);

/// The name in upper case without the characters that iconv ignores in aliases
/// ("utf8", "UTF-8" and "utf_8" all give "UTF8").
std::string normaliseEncodingName(const std::string& name);

// The exceptions every converter throws, with one wording for all of them.
[[noreturn]] void throwInvalidInput(const std::string& encoding, std::size_t offset);
[[noreturn]] void throwTruncatedInput(const std::string& encoding, std::size_t offset);
[[noreturn]] void throwUnencodable(const std::string& encoding, char32_t codePoint);
[[noreturn]] void throwLoneSurrogate(char16_t unit, std::size_t offset);
[[noreturn]] void throwOutputTooSmall(std::size_t outSize);
[[noreturn]] void throwUnknownEncoding(const std::string& encoding);

inline bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace detail
}  // namespace i18n
}  // namespace qf
