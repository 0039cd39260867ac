#pragma once

#include "content/ContentBuffer.h"

#include <opc/InputStream.h>

#include <string>

namespace opc {
namespace qxservices {
namespace detail {

/// Re-encodes all of in from the encoding named from to the one named to (the i18n converters'
/// names; empty is the user's default encoding), through UTF-16, into out.
///
/// Each stage, decoding and encoding, first runs strictly; on an unconvertible character it
/// runs again tolerantly, and whatever that retry throws passes on. Any other failure of a
/// strict attempt returns false.
bool reencodeText(const std::string& from, const std::string& to, const opc::ByteArray& in, opc::ByteArray& out);

/// The same over content, which is replaced by its re-encoding, into a buffer whose bytes are
/// not set before they are written. Where the i18n library converts between the two encodings
/// directly, text that converts strictly takes that one step, and is left where it is when the
/// conversion keeps its bytes; other text takes the two stages. The bytes, the tolerant retries
/// and the failures are those of reencodeText.
bool reencodeContent(const std::string& from, const std::string& to, ContentBuffer& content);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
