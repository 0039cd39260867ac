/*
 * Enciphers the content of a wrapped source as one piece and marks its content type with
 * encryption=AES. The iv is drawn at construction or given by the caller. Decryption needs the
 * same iv and the output does not carry it, so callers fetch it through the getter.
 */
#include "content/AESCipher.h"

#include <opc/qxservices/AESEncryptionTransform.h>

#include <cryptopp/osrng.h>

namespace opc {
namespace qxservices {

namespace {

const std::size_t drawnIVLength = 16;

opc::ByteArray drawIV() {
    // A pool of its own for every transform, discarded at once.
    CryptoPP::AutoSeededRandomPool pool;
    opc::ByteArray iv(drawnIVLength);
    pool.GenerateBlock(iv.data(), iv.size());
    return iv;
}

}  // namespace

AESEncryptionTransform::AESEncryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key)
    : TransformSource(std::move(source)), key(key), iv(drawIV()) {}

AESEncryptionTransform::AESEncryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key,
                                               const opc::ByteArray& iv)
    : TransformSource(std::move(source)), key(key), iv(iv) {}

AESEncryptionTransform::~AESEncryptionTransform() = default;

opc::ByteArray AESEncryptionTransform::getInitializationVector() const { return iv; }

// Each transformData call restarts from iv, so pieces enciphered one by one would not join into
// one CFB stream.
bool AESEncryptionTransform::mustTransformEntireStream() { return true; }

bool AESEncryptionTransform::transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) {
    out = in;
    // Replaces an encryption parameter that is already there: image/png;encryption=DES becomes
    // image/png;encryption=AES.
    out.addParameter(u"encryption", u"AES");
    return true;
}

bool AESEncryptionTransform::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    return detail::cipherAESCFB(detail::CipherDirection::Encrypt, key, iv, in, out);
}

}  // namespace qxservices
}  // namespace opc
