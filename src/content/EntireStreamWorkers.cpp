#include "content/EntireStreamWorkers.h"

#include "content/AESCipher.h"
#include "content/TextReencoding.h"

#include <opc/qxservices/AESDecryptionTransform.h>
#include <opc/qxservices/AESEncryptionTransform.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include <string>
#include <typeinfo>

namespace opc {
namespace qxservices {

EntireStreamWorkers::Worker EntireStreamWorkers::find(const TransformSource& transform) {
    const std::type_info& type = typeid(transform);
    if (type == typeid(AESEncryptionTransform)) {
        return &encryptAES;
    }
    if (type == typeid(AESDecryptionTransform)) {
        return &decryptAES;
    }
    if (type == typeid(UDEToUTF8Transform)) {
        return &userDefaultToUTF8;
    }
    if (type == typeid(UTF8ToUDETransform)) {
        return &utf8ToUserDefault;
    }
    return nullptr;
}

// CFB keeps the length, so the content is ciphered where it was read.
bool EntireStreamWorkers::encryptAES(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out) {
    const auto& aes = static_cast<const AESEncryptionTransform&>(transform);
    out.appendStream(in);
    return detail::cipherAESCFBInPlace(detail::CipherDirection::Encrypt, aes.key, aes.iv, out);
}

bool EntireStreamWorkers::decryptAES(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out) {
    const auto& aes = static_cast<const AESDecryptionTransform&>(transform);
    out.appendStream(in);
    return detail::cipherAESCFBInPlace(detail::CipherDirection::Decrypt, aes.key, aes.iv, out);
}

bool EntireStreamWorkers::userDefaultToUTF8(TransformSource&, opc::InputStream& in, detail::ContentBuffer& out) {
    out.appendStream(in);
    return detail::reencodeContent(std::string(), "UTF-8", out);
}

bool EntireStreamWorkers::utf8ToUserDefault(TransformSource&, opc::InputStream& in, detail::ContentBuffer& out) {
    out.appendStream(in);
    return detail::reencodeContent("UTF-8", std::string(), out);
}

}  // namespace qxservices
}  // namespace opc
