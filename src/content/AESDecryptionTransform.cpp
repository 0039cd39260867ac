#include "content/AESCipher.h"
#include "content/ContentBuffer.h"
#include "content/Transformer.h"

#include <opc/qxservices/AESDecryptionTransform.h>

namespace opc {
namespace qxservices {

AESDecryptionTransform::AESDecryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key,
                                               const opc::ByteArray& iv)
    : TransformSource(std::move(source)), key(key), iv(iv) {}

AESDecryptionTransform::~AESDecryptionTransform() = default;

bool AESDecryptionTransform::mustTransformEntireStream() { return true; }

bool AESDecryptionTransform::transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) {
    out = in;
    out.removeParameter(u"encryption");
    return true;
}

bool AESDecryptionTransform::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    return detail::cipherAESCFB(detail::CipherDirection::Decrypt, key, iv, in, out);
}

bool AESDecryptionTransform::transformEntireStream(opc::InputStream& in, detail::ContentBuffer& out) {
    if (!isExactly<AESDecryptionTransform>(*this)) {
        return TransformSource::transformEntireStream(in, out);
    }
    // CFB keeps the length, so the content is deciphered where it was read.
    out.appendStream(in);
    return detail::cipherAESCFBInPlace(detail::CipherDirection::Decrypt, key, iv, out);
}

}  // namespace qxservices
}  // namespace opc
