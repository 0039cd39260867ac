#pragma once

#include "content/ContentBuffer.h"

#include <opc/InputStream.h>

#include <functional>

namespace opc {
namespace qxservices {
namespace detail {

enum class CipherDirection { Encrypt, Decrypt };

/// AES-256 in CFB mode with 128-bit feedback over all of in into out (resized to in's size),
/// with a cipher made afresh from the first 32 bytes of key and the first 16 of iv.
///
/// Returns false without touching the cipher or writing anything when key holds fewer than
/// 32 bytes or iv fewer than 16. A failure while ciphering writes its one line to standard
/// output and returns false. Never writes the key or the IV anywhere.
bool cipherAESCFB(CipherDirection direction, const opc::ByteArray& key, const opc::ByteArray& iv,
                  const opc::ByteArray& in, opc::ByteArray& out);

/// The same over content in place: its bytes are replaced by their encipherment or
/// decipherment, and its size stays.
bool cipherAESCFBInPlace(CipherDirection direction, const opc::ByteArray& key, const opc::ByteArray& iv,
                         ContentBuffer& content);

/// Runs work; true when it returns. An exception from it is turned into false, after the one
/// line on standard output that names the failure for direction: the cipher library's own text
/// for a CryptoPP::Exception, a fixed line for any other.
bool runReportingCipherErrors(CipherDirection direction, const std::function<void()>& work);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
