#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>

namespace opc {
namespace qxservices {

/// One piece of content together with its content type: the interface through which the
/// library and its callers hand content around.
///
/// Sources are passed in sole ownership (std::unique_ptr<IContentSource>): a transform owns the
/// source that it wraps, a source handed to a caller belongs to the caller. Destroying a source
/// destroys everything that it owns. A source and its stream are used by one thread at a time.
class QXSERVICES_EXPORT IContentSource {
public:
    virtual ~IContentSource();

    /// A new value on every call; changing it does not change the source.
    virtual opc::model::ContentType getContentType() = 0;

    /// The stream that yields the content. The source keeps ownership; the reference is valid
    /// while the source lives (for a part's source, while its package is open). The plain
    /// sources return the same stream on every call: a second call does not rewind.
    virtual opc::InputStream& getInputStream() = 0;
};

}  // namespace qxservices
}  // namespace opc
