#include "content/EntireStreamTransformer.h"

#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>

namespace opc {
namespace qxservices_detail {

EntireStreamTransformer::EntireStreamTransformer(opc::qxservices::TransformSource& owner,
                                                 opc::qxservices::IContentSource& source)
    : Transformer(owner, source) {
    opc::InputStream& in = wrapped().getInputStream();
    try {
        // A local, so the copy of the input goes as soon as the transformation is done.
        opc::ByteArray input;
        opc::ByteArrayOutAdaptor sink(input);
        opc::StreamHelper::copyStreamToStream(in, sink);
        transformData(input, output);
        stream = std::make_unique<opc::ByteArrayInAdaptor>(output);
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
