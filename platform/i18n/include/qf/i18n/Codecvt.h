#pragma once

#include <qf/i18n/CvtExceptions.h>
#include <qf/i18n/Export.h>

#include <cstddef>
#include <memory>
#include <string>

namespace qf {
namespace i18n {

namespace detail {
class Converter;
class DirectConverter;
}

/// Converts bytes in a named encoding to UTF-16. The empty name selects the user's default
/// encoding (QxLocale::global().getDefaultEncoding() at construction).
///
/// Strict (tolerant false): invalid or truncated input throws CvtInvalidCharacter.
/// Tolerant: each undecodable byte sequence becomes U+FFFD and conversion goes on.
/// An unknown encoding name throws CvtUnknownEncoding in both modes.
/// A converter may be used by one thread at a time.
class QXI18N_EXPORT codecvt_string_to_ustring {
public:
    codecvt_string_to_ustring(const std::string& encoding, bool tolerant);
    ~codecvt_string_to_ustring();
    codecvt_string_to_ustring(const codecvt_string_to_ustring&) = delete;
    codecvt_string_to_ustring& operator=(const codecvt_string_to_ustring&) = delete;

    /// Decodes count bytes from begin.
    std::u16string convert(const char* begin, std::size_t count) const;

    const std::string& encoding() const;

private:
    std::unique_ptr<detail::Converter> impl_;
};

/// Converts UTF-16 to bytes in a named encoding. The empty name selects the user's default
/// encoding.
///
/// Strict: a character the encoding cannot hold, or a lone surrogate, throws
/// CvtInvalidCharacter. Tolerant: it becomes "?" and conversion goes on; length() and
/// convert() then agree.
class QXI18N_EXPORT codecvt_ustring_to_string {
public:
    codecvt_ustring_to_string(const std::string& encoding, bool tolerant);
    ~codecvt_ustring_to_string();
    codecvt_ustring_to_string(const codecvt_ustring_to_string&) = delete;
    codecvt_ustring_to_string& operator=(const codecvt_ustring_to_string&) = delete;

    /// The number of bytes that the encoding of count code units from begin takes.
    std::size_t length(const char16_t* begin, std::size_t count) const;

    /// Writes the encoding of count code units from begin into out, which holds outSize
    /// bytes; returns the number of bytes written. Throws CvtExceptionBase (not
    /// CvtInvalidCharacter) when the output does not fit; never writes beyond outSize.
    std::size_t convert(char* out, std::size_t outSize, const char16_t* begin, std::size_t count) const;

    const std::string& encoding() const;

private:
    std::unique_ptr<detail::Converter> impl_;
};

/// Converts bytes from one encoding straight into another, without UTF-16 between, where both
/// are converted by hand (UTF-8, ISO-8859-1 and US-ASCII, with their aliases). The empty name
/// selects the user's default encoding.
///
/// Strict only: where it succeeds, its bytes are those of a strict codecvt_string_to_ustring
/// followed by a strict codecvt_ustring_to_string. Input that either of them would refuse is
/// reported rather than replaced, so that the caller can take those two steps instead.
class QXI18N_EXPORT codecvt_string_to_string {
public:
    codecvt_string_to_string(const std::string& from, const std::string& to);
    ~codecvt_string_to_string();
    codecvt_string_to_string(const codecvt_string_to_string&) = delete;
    codecvt_string_to_string& operator=(const codecvt_string_to_string&) = delete;

    /// Whether this pair of encodings converts directly; when false, the operations below throw
    /// CvtExceptionBase.
    bool direct() const;

    /// Whether all input that converts is its own conversion (the same encoding on both sides,
    /// or US-ASCII on either).
    bool preservesBytes() const;

    /// The number of bytes that the conversion of count bytes from begin takes; std::string::npos
    /// when strict conversion refuses some of them.
    std::size_t length(const char* begin, std::size_t count) const;

    /// Writes the conversion of count bytes from begin, which length accepted, into out, which
    /// holds outSize bytes; returns the number of bytes written. Throws CvtExceptionBase when
    /// the output does not fit; never writes beyond outSize.
    std::size_t convert(char* out, std::size_t outSize, const char* begin, std::size_t count) const;

private:
    const detail::DirectConverter& impl() const;

    std::string from_;
    std::string to_;
    std::unique_ptr<detail::DirectConverter> impl_;
};

}  // namespace i18n
}  // namespace qf
