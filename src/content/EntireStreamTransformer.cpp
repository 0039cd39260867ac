#include "content/EntireStreamTransformer.h"

namespace opc {
namespace qxservices_detail {

EntireStreamTransformer::EntireStreamTransformer(opc::qxservices::TransformSource& owner,
                                                 opc::qxservices::IContentSource& source)
    : Transformer(owner, source) {
    opc::InputStream& in = wrapped().getInputStream();
    try {
        transformEntireStream(in, output);
        stream = std::make_unique<opc::qxservices::detail::ContentBufferStream>(output);
    } catch (...) {
        // Once reading has begun the wrapped stream is not where it was, and is not rewound.
        noteContentLost();
        throw;
    }
}

EntireStreamTransformer::~EntireStreamTransformer() = default;

opc::InputStream& EntireStreamTransformer::getStream() { return *stream; }

}  // namespace qxservices_detail
}  // namespace opc
