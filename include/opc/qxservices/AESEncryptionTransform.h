#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <memory>

namespace opc {
namespace qxservices {

/// Encrypts the wrapped content with AES-256 in CFB mode (128-bit feedback) and adds the
/// content-type parameter "encryption" = "AES".
///
/// The output has exactly the length of the input: no padding, no IV in front, no integrity tag.
/// The key's first 32 bytes and the IV's first 16 are used. The transform records the key and
/// the IV nowhere; a caller that lets it draw the IV must fetch it with getInitializationVector
/// to decrypt later. The whole content is enciphered at the first getInputStream, which throws
/// CouldNotTransformContentData when the key holds fewer than 32 bytes or the IV fewer than 16
/// (the sizes are not checked earlier), or when the cipher fails; in the last case one line
/// starting "An error within the encryption library occurred:" or "An error during the
/// encryption process occurred." is first written to standard output.
class QXSERVICES_EXPORT AESEncryptionTransform : public TransformSource {
public:
    /// Draws a fresh 16-byte IV from a random pool seeded for this call alone; a failure of
    /// the system's random source leaves as Crypto++ raised it, and source is destroyed.
    AESEncryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key);
    AESEncryptionTransform(std::unique_ptr<IContentSource> source, const opc::ByteArray& key,
                           const opc::ByteArray& iv);
    ~AESEncryptionTransform() override;

    /// A copy of the IV: the drawn one, or the one passed in.
    opc::ByteArray getInitializationVector() const;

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
