#include "content/EntireStreamTransformer.h"
#include "content/SingleBufferTransformer.h"
#include "content/Transformer.h"

#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/TransformSource.h>

namespace opc {
namespace qxservices {

TransformSource::TransformSource(std::unique_ptr<IContentSource> source) : source(std::move(source)) {}

// The strategy refers to the wrapped source, so it goes first (members die in reverse order).
TransformSource::~TransformSource() = default;

opc::model::ContentType TransformSource::getContentType() {
    const opc::model::ContentType in = source->getContentType();
    opc::model::ContentType out = in;
    if (!transformContentType(in, out)) {
        throw CouldNotTransformContentType("Failure when attempting to transform content type:" +
                                           opc::toASCIIString(in.toString()));
    }
    return out;
}

opc::InputStream& TransformSource::getInputStream() {
    if (!transformer) {
        // The wrapped stream is not rewound: what a failed attempt consumed is gone, and
        // transforming the rest would pass off part of the content as all of it.
        if (contentLostByFailedAttempt) {
            throw CouldNotTransformContentData(dataFailureMessage(*source));
        }
        // Stored only once complete, so a failed attempt leaves no strategy behind.
        if (mustTransformEntireStream()) {
            transformer = std::make_unique<opc::qxservices_detail::EntireStreamTransformer>(*this, *source);
        } else {
            transformer = std::make_unique<opc::qxservices_detail::SingleBufferTransformer>(*this, *source);
        }
    }
    return transformer->getStream();
}

}  // namespace qxservices
}  // namespace opc
