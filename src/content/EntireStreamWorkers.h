#pragma once

#include "content/ContentBuffer.h"

#include <opc/InputStream.h>
#include <opc/qxservices/TransformSource.h>

namespace opc {
namespace qxservices {

/// The whole-stream steps of the library's own transforms: each reads the content once into the
/// buffer it is served from and works on it there, with the bytes and failures of the
/// transform's transformData. The AES transforms befriend this class for their key and IV.
class EntireStreamWorkers {
public:
    /// Reads in to its end and leaves the transformed bytes in out; returns false on failure,
    /// as transformData does.
    using Worker = bool (*)(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out);

    /// The step for transform's own class, or null. Only the exact class counts: a class
    /// derived from a library transform may have a transformData of its own, which only the
    /// plain step calls.
    static Worker find(const TransformSource& transform);

private:
    static bool encryptAES(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out);
    static bool decryptAES(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out);
    static bool userDefaultToUTF8(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out);
    static bool utf8ToUserDefault(TransformSource& transform, opc::InputStream& in, detail::ContentBuffer& out);
};

}  // namespace qxservices
}  // namespace opc
