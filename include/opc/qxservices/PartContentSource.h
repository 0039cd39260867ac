#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/model/Part.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>

#include <boost/core/noncopyable.hpp>

namespace opc {
namespace qxservices {

/// A part of an open package, with the part's own content type.
///
/// The stream is the package model's one stream of the part, borrowed: the source must not
/// outlive the package, and two sources over one part share the stream and its position.
/// A stream that an earlier reader left at its end is rewound at construction; one read part
/// way is left where it is. The Part handle may be destroyed as soon as the constructor
/// returns. Exceptions of the package model pass unchanged.
class QXSERVICES_EXPORT PartContentSource : public IContentSource, private boost::noncopyable {
public:
    explicit PartContentSource(const opc::model::Part& part);
    ~PartContentSource() override;

    /// A copy of the part's content type as it was at construction.
    opc::model::ContentType getContentType() override;
    opc::InputStream& getInputStream() override;

private:
    opc::model::ContentType contentType;
    opc::InputStream& stream;
};

}  // namespace qxservices
}  // namespace opc
