/*
 * Deciphers the content of a wrapped source as one piece and takes the encryption parameter off
 * its content type. Key and iv lengths are not checked at construction; a short one makes
 * transformData return false.
 */
#include "content/AESCipher.h"

#include <opc/qxservices/AESDecryptionTransform.h>

namespace opc {
namespace qxservices {

AESDecryptionTransform::AESDecryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key,
                                               const opc::ByteArray& iv)
    : TransformSource(std::move(source)), key(key), iv(iv) {}

AESDecryptionTransform::~AESDecryptionTransform() = default;

// Each transformData call restarts from iv, so splitting the content would garble the start of
// later pieces.
bool AESDecryptionTransform::mustTransformEntireStream() { return true; }

bool AESDecryptionTransform::transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) {
    out = in;
    out.removeParameter(u"encryption");
    return true;
}

bool AESDecryptionTransform::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    return detail::cipherAESCFB(detail::CipherDirection::Decrypt, key, iv, in, out);
}

}  // namespace qxservices
}  // namespace opc
