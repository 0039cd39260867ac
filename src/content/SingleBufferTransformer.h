#pragma once

#include "content/Transformer.h"

#include <opc/InputStream.h>

#include <cstddef>
#include <cstdint>

namespace opc {
namespace qxservices_detail {

/// The single-buffer strategy: a stream that transforms the wrapped stream chunk by chunk as
/// it is read. A refill asks the wrapped stream for exactly the count of the read that needs
/// it; transformed bytes that do not fit wait for later reads, and a read that finds bytes
/// pending returns only those. The wrapped stream is asked for anew on every operation.
class SingleBufferTransformer : public opc::qxservices::Transformer, public opc::InputStream {
public:
    SingleBufferTransformer(opc::qxservices::TransformSource& owner, opc::qxservices::IContentSource& source);
    ~SingleBufferTransformer() override;

    opc::InputStream& getStream() override;

    /// Forwarded to the wrapped stream; pending bytes stay.
    void reset() override;
    /// A read of 0 bytes returns 0 and touches nothing.
    std::size_t read(std::uint8_t* destination, std::size_t count) override;
    /// True when nothing is pending and the wrapped stream is at its end.
    bool eof() override;
    /// Forwarded to the wrapped stream; pending bytes stay.
    void clear() override;

private:
    std::size_t pending() const { return buffer.size() - delivered; }

    opc::ByteArray buffer;
    // Bytes of buffer already handed out; kept instead of erasing from the front, so that many
    // small reads of one large chunk stay linear.
    std::size_t delivered = 0;
};

}  // namespace qxservices_detail
}  // namespace opc
