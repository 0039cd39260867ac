#pragma once

#include <opc/InputStream.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/TransformSource.h>

#include <string>
#include <typeinfo>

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
    /// Runs the owner's transformEntireStream hook over the wrapped stream; throws
    /// CouldNotTransformContentData when the hook returns false.
    void transformEntireStream(opc::InputStream& in, detail::ContentBuffer& out);

protected:
    IContentSource& wrapped() { return source; }
    /// Tells the owner that a failed attempt had begun reading the wrapped stream.
    void noteContentLost();

private:
    TransformSource& owner;
    IContentSource& source;
};

/// Whether transform is of class T itself rather than of a class derived from it, which may
/// have a transformData of its own that the whole-stream step must then call.
template <class T>
bool isExactly(const T& transform) {
    return typeid(transform) == typeid(T);
}

/// "Failure when attempting to transform data for content type:" and the source's type in
/// ASCII.
std::string dataFailureMessage(IContentSource& source);

}  // namespace qxservices
}  // namespace opc
