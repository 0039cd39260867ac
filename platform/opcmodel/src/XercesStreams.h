#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>

#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <exception>

namespace opc {
namespace model {
namespace detail {

/// An input source that lets the parser read an opc::InputStream in its own chunks.
///
/// An exception of the stream is not thrown through the parser: it is kept in failure (the
/// parser then sees the end of the input) and the caller rethrows it after the parse. The
/// stream and failure must outlive the source and every stream it makes.
class StreamInputSource : public xercesc::InputSource {
public:
    StreamInputSource(opc::InputStream& in, std::exception_ptr& failure);
    /// Owned by the parser, which deletes it after the parse.
    xercesc::BinInputStream* makeStream() const override;

private:
    opc::InputStream& in_;
    std::exception_ptr& failure_;
};

/// A format target that hands the writer's bytes to an opc::OutputStream.
///
/// As with StreamInputSource, the stream's first exception is kept in failure instead of
/// being thrown through the writer; nothing more is written after it.
class StreamFormatTarget : public xercesc::XMLFormatTarget {
public:
    StreamFormatTarget(opc::OutputStream& out, std::exception_ptr& failure);
    void writeChars(const XMLByte* const toWrite, const XMLSize_t count, xercesc::XMLFormatter* const formatter) override;
    void flush() override;

private:
    opc::OutputStream& out_;
    std::exception_ptr& failure_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
