#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <memory>

namespace opc {
namespace qxservices {

/// Decrypts content made by AESEncryptionTransform (AES-256, CFB mode, 128-bit feedback) and
/// removes the content-type parameter "encryption", whatever its value; a type without it
/// passes unchanged.
///
/// The output has exactly the length of the input. A wrong key or IV is not detected: it yields
/// wrong bytes of the right length. The key's first 32 bytes and the IV's first 16 are used. The
/// whole content is deciphered at the first getInputStream, which throws
/// CouldNotTransformContentData when the key holds fewer than 32 bytes or the IV fewer than 16,
/// or when the cipher fails; in the last case one line starting "An error within the decryption
/// library occurred:" or "An error during the decryption process occurred." is first written to
/// standard output.
class QXSERVICES_EXPORT AESDecryptionTransform : public TransformSource {
public:
    AESDecryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key,
                           const opc::ByteArray& iv);
    ~AESDecryptionTransform() override;

protected:
    bool mustTransformEntireStream() override;
    bool transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) override;
    bool transformData(const opc::ByteArray& in, opc::ByteArray& out) override;

private:
    friend class EntireStreamWorkers;

    opc::ByteArray key;
    opc::ByteArray iv;
};

}  // namespace qxservices
}  // namespace opc
