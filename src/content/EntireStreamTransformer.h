#pragma once

#include "content/ContentBuffer.h"
#include "content/Transformer.h"

#include <opc/InputStream.h>

#include <memory>

namespace opc {
namespace qxservices_detail {

/// The whole-stream strategy: construction reads the wrapped stream from its position to its
/// end, transforms it in one step and keeps the result, which the stream serves from its first
/// byte. A construction that fails once it has begun reading tells the owner so.
class EntireStreamTransformer : public opc::qxservices::Transformer {
public:
    EntireStreamTransformer(opc::qxservices::TransformSource& owner, opc::qxservices::IContentSource& source);
    ~EntireStreamTransformer() override;

    opc::InputStream& getStream() override;

private:
    opc::qxservices::detail::ContentBuffer output;
    std::unique_ptr<opc::InputStream> stream;
};

}  // namespace qxservices_detail
}  // namespace opc
