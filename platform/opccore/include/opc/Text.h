#pragma once

#include <opc/Export.h>

#include <string>

namespace opc {

/// Widens 8-bit text to UTF-16. With fromUserEncoding true the text is read in the user's
/// default encoding, otherwise as UTF-8. Bytes that do not decode become U+FFFD; never throws
/// for bad input (an unknown user encoding throws qf::i18n::CvtUnknownEncoding).
OPCCORE_EXPORT std::u16string toString(const std::string& text, bool fromUserEncoding);

/// UTF-16 to 8-bit text in the user's default encoding. Never throws for bad input: a
/// character the encoding cannot hold (or a lone surrogate) becomes "?". Used to build
/// exception messages, so it gives ASCII text ("?" for the rest) even when the user's
/// encoding has no converter.
OPCCORE_EXPORT std::string toUDEString(const std::u16string& text);

/// A path in the user's default encoding, strictly: false (native left unspecified) when a
/// character cannot be converted, for a lone surrogate, and when the path or its conversion
/// holds a NUL, which the system would cut the name at. Never throws.
OPCCORE_EXPORT bool toNativePath(const std::u16string& path, std::string& native);

/// UTF-16 to ASCII; every other character (or lone surrogate) becomes "?". Never throws.
OPCCORE_EXPORT std::string toASCIIString(const std::u16string& text);

/// UTF-16 to the platform's wide string (UTF-32 on POSIX); a lone surrogate becomes U+FFFD.
OPCCORE_EXPORT std::wstring toWideString(const std::u16string& text);

/// UTF-8 bytes to UTF-16 and back, strictly: invalid or truncated UTF-8 (overlong forms and
/// encoded surrogates too) throws opc::Exception "Invalid UTF-8 text"; a lone surrogate
/// throws opc::Exception "Invalid UTF-16 text".
OPCCORE_EXPORT std::u16string fromUTF8(const std::string& text);
OPCCORE_EXPORT std::string toUTF8(const std::u16string& text);

/// 0 when the texts are equal without regard to letter case (ASCII letters), otherwise
/// less or greater than 0 like std::u16string::compare of the folded texts.
OPCCORE_EXPORT int caselessCompare(const std::u16string& a, const std::u16string& b);

/// True when the text holds a character of the Unicode White_Space property (U+0009 to
/// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
/// U+205F, U+3000).
OPCCORE_EXPORT bool hasWhitespace(const std::u16string& text);

}  // namespace opc
