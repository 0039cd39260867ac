#include "content/Transformer.h"

#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>

namespace opc {
namespace qxservices {

Transformer::Transformer(TransformSource& owner, IContentSource& source) : owner(owner), source(source) {}

Transformer::~Transformer() = default;

void Transformer::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    if (!owner.transformData(in, out)) {
        throw CouldNotTransformContentData(dataFailureMessage(source));
    }
}

void Transformer::transformEntireStream(opc::InputStream& in, detail::ContentBuffer& out) {
    if (!owner.transformEntireStream(in, out)) {
        throw CouldNotTransformContentData(dataFailureMessage(source));
    }
}

void Transformer::noteContentLost() { owner.contentLostByFailedAttempt = true; }

std::string dataFailureMessage(IContentSource& source) {
    return "Failure when attempting to transform data for content type:" +
           opc::toASCIIString(source.getContentType().toString());
}

}  // namespace qxservices
}  // namespace opc
