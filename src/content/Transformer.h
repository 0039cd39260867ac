#pragma once

#include "content/ContentBuffer.h"

#include <opc/InputStream.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <string>

namespace opc {
namespace qxservices {

/// The root of a transform's delivery strategies: it calls the hooks of its owner over the
/// owner's wrapped source. Both references must outlive the strategy, which the owner ensures
/// by destroying its strategy first.
class Transformer {
public:
    Transformer(TransformSource& owner, IContentSource& source);
    virtual ~Transformer();
    Transformer(const Transformer&) = delete;
    Transformer& operator=(const Transformer&) = delete;

    /// The stream of transformed bytes, owned by the strategy.
    virtual opc::InputStream& getStream() = 0;

    /// Runs the owner's transformData hook; throws CouldNotTransformContentData when the hook
    /// returns false.
    void transformData(const opc::ByteArray& in, opc::ByteArray& out);
    /// Reads in to its end and leaves the owner's transformed bytes in out: by the library's
    /// own step for the owner's exact class, or else by one transformData call over a copy of
    /// the content. Throws CouldNotTransformContentData when the step fails.
    void transformEntireStream(opc::InputStream& in, detail::ContentBuffer& out);

protected:
    IContentSource& wrapped() { return source; }
    /// Tells the owner that a failed attempt had begun reading the wrapped stream.
    void noteContentLost();

private:
    TransformSource& owner;
    IContentSource& source;
};

/// "Failure when attempting to transform data for content type:" and the source's type in
/// ASCII.
std::string dataFailureMessage(IContentSource& source);

}  // namespace qxservices
}  // namespace opc
