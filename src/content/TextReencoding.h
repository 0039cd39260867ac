#pragma once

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

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
