#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <memory>

namespace opc {
namespace qxservices {

/// Re-encodes text from the user's default encoding to UTF-8 and declares UTF-8 in the content
/// type: "charset" = "utf-8" for a type equal to getTextContentType(), "encoding" = "utf-8" for
/// any other type. Accepts every content type.
///
/// The whole content is converted at the first getInputStream. A character that cannot be
/// converted does not fail the transform: the stage that met it (decoding or encoding) runs
/// again tolerantly, and what that retry throws reaches the caller as the converters threw it.
/// Any other failure of a first attempt makes getInputStream throw
/// CouldNotTransformContentData.
class QXSERVICES_EXPORT UDEToUTF8Transform : public TransformSource {
public:
    explicit UDEToUTF8Transform(std::unique_ptr<IContentSource> source);
    ~UDEToUTF8Transform() override;

protected:
    bool mustTransformEntireStream() override;
    bool transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) override;
    bool transformData(const opc::ByteArray& in, opc::ByteArray& out) override;
};

}  // namespace qxservices
}  // namespace opc
