#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>

#include <boost/core/noncopyable.hpp>

#include <memory>

namespace opc {
namespace qxservices {

class Transformer;

/// The base of every transform: a content source that wraps another one and presents its
/// content changed, with another content type and other bytes, through three hooks.
///
/// The transform owns the wrapped source and destroys it last. The bytes are delivered by one
/// of two strategies, chosen once at the first getInputStream by mustTransformEntireStream():
/// the whole content is read and transformed in one transformData call and served from memory,
/// or it is transformed chunk by chunk as the consumer reads, each chunk being the size of the
/// consumer's request. A transform, its strategy and its stream are used by one thread at a
/// time; the stream must not be used after the transform is destroyed.
class QXSERVICES_EXPORT TransformSource : public IContentSource, private boost::noncopyable {
public:
    /// Takes ownership of source, which must not be empty.
    explicit TransformSource(std::unique_ptr<IContentSource> source);
    ~TransformSource() override;

    /// The wrapped source's content type through transformContentType, computed afresh on every
    /// call. Throws CouldNotTransformContentType ("Failure when attempting to transform content
    /// type:" followed directly by the wrapped type in ASCII) when the hook refuses it.
    opc::model::ContentType getContentType() override;

    /// The transformed bytes, made at the first successful call; later calls return the same
    /// stream. Throws CouldNotTransformContentData ("Failure when attempting to transform data
    /// for content type:" followed directly by the wrapped type in ASCII) when transformData
    /// fails: for the whole-stream strategy here, for the chunked one from the stream's read.
    /// After a whole-stream attempt that failed once it had begun reading the wrapped stream,
    /// every later call throws CouldNotTransformContentData again: the wrapped stream is not
    /// rewound, and what is left of it is no longer the whole content. Exceptions of the wrapped
    /// source, its stream and the hooks pass unchanged.
    opc::InputStream& getInputStream() override;

protected:
    /// True when transformData needs the whole content in one call. Asked once.
    virtual bool mustTransformEntireStream() = 0;
    /// in is the wrapped source's content type; out arrives as a copy of in. Leaves the
    /// transformed type in out and returns true, or returns false when in cannot be transformed.
    virtual bool transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) = 0;
    /// out arrives empty. Leaves the transformed bytes in out and returns true, or returns false
    /// on failure. An exception let out passes to the reader unchanged.
    virtual bool transformData(const opc::ByteArray& in, opc::ByteArray& out) = 0;

private:
    friend class Transformer;

    std::unique_ptr<IContentSource> source;
    std::unique_ptr<Transformer> transformer;
    bool contentLostByFailedAttempt = false;
};

}  // namespace qxservices
}  // namespace opc
