#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>

#include <istream>
#include <memory>

namespace opc {
namespace qxservices {

/// A caller's standard input stream with a content type that the caller gives.
///
/// The caller's stream is borrowed: it must outlive the source and is never closed here.
/// Bytes are read from it only as the consumer reads the source's stream.
class QXSERVICES_EXPORT StreamContentSource : public IContentSource {
public:
    StreamContentSource(std::istream& in, const opc::model::ContentType& contentType);
    ~StreamContentSource() override;

    opc::model::ContentType getContentType() override;
    /// An adaptor over the caller's stream; the same object on every call.
    opc::InputStream& getInputStream() override;

private:
    opc::model::ContentType contentType;
    std::unique_ptr<opc::InputStream> stream;
};

}  // namespace qxservices
}  // namespace opc
