/*
 * Runs the owner's transformation hook and turns a false result into an exception. A whole stream
 * goes to the worker found for the owner, if there is one; otherwise it is read into memory and
 * passed through the hook in a single call.
 */
#include "content/Transformer.h"

#include "content/EntireStreamWorkers.h"

#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>

#include <utility>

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
    if (const EntireStreamWorkers::Worker worker = EntireStreamWorkers::find(owner)) {
        if (!worker(owner, in, out)) {
            throw CouldNotTransformContentData(dataFailureMessage(source));
        }
        return;
    }
    opc::ByteArray output;
    {
        // The copy of the input goes as soon as the transformation is done.
        opc::ByteArray input;
        detail::readToEnd(in, input);
        transformData(input, output);
    }
    // On this path out is first touched here, so a hook that fails leaves it as it was.
    out.adopt(std::move(output));
}

// The flag is kept on the owner, which outlives the strategy, so it can still be read once this
// object is gone.
void Transformer::noteContentLost() { owner.contentLostByFailedAttempt = true; }

std::string dataFailureMessage(IContentSource& source) {
    return "Failure when attempting to transform data for content type:" +
           opc::toASCIIString(source.getContentType().toString());
}

}  // namespace qxservices
}  // namespace opc
