#pragma once

#include <qf/i18n/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qf {
namespace i18n {

/// How far a run of bytes is well-formed UTF-8 by the rules of the strict UTF-8 converter:
/// shortest forms only, no surrogates, nothing above U+10FFFF.
struct Utf8Scan {
    /// The bytes from the first one that form whole, well-formed characters.
    std::size_t whole;
    /// True when the byte at `whole` begins an ill-formed sequence; false when the bytes
    /// after `whole` (at most three) only begin a character that the run does not finish.
    bool illFormed;
};

QXI18N_EXPORT Utf8Scan scanUtf8(const std::uint8_t* data, std::size_t count);

/// Whether the converters read the encoding name as UTF-8 ("UTF-8", "utf8", "utf_8", ...).
QXI18N_EXPORT bool isUtf8Encoding(const std::string& name);

}  // namespace i18n
}  // namespace qf
