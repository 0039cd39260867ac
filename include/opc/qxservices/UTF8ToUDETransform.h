#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <memory>

namespace opc {
namespace qxservices {

/// Re-encodes UTF-8 text to the user's default encoding and removes the parameter that
/// declared UTF-8.
///
/// The content type must carry "encoding" or "charset" with the value "utf-8" in any letter
/// case; "encoding" is taken when both are present, and only the taken one is removed. Any
/// other type makes getContentType throw CouldNotTransformContentType. The whole content is
/// converted at the first getInputStream; conversion failures behave as in UDEToUTF8Transform.
class QXSERVICES_EXPORT UTF8ToUDETransform : public TransformSource {
public:
    explicit UTF8ToUDETransform(std::unique_ptr<IContentSource> source);
    ~UTF8ToUDETransform() override;

protected:
    bool mustTransformEntireStream() override;
    bool transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) override;
    bool transformData(const opc::ByteArray& in, opc::ByteArray& out) override;
};

}  // namespace qxservices
}  // namespace opc
