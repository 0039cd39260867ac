/*
 * Adapts opc streams to Xerces, whose parser pulls bytes through readBytes and whose writer pushes
 * them through writeChars and flush. Each of these catches everything into the caller's failure
 * slot, and once that is filled, later reads, writes and flushes leave the opc stream alone.
 */
#include "XercesStreams.h"

namespace opc {
namespace model {
namespace detail {

namespace {

class StreamBinInputStream : public xercesc::BinInputStream {
public:
    StreamBinInputStream(opc::InputStream& in, std::exception_ptr& failure) : in_(in), failure_(failure) {}

    XMLFilePos curPos() const override { return position_; }

    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        // A failure already in the slot, even one from before this stream was made, reads as end
        // of input.
        if (failure_) return 0;
        try {
            const std::size_t count = in_.read(toFill, maxToRead);
            // Counts delivered bytes only: reads of 4096 and 100 make curPos() 4196, and a
            // throwing read adds nothing.
            position_ += count;
            return count;
        } catch (...) {
            failure_ = std::current_exception();
            return 0;
        }
    }

    const XMLCh* getContentType() const override { return nullptr; }

private:
    opc::InputStream& in_;
    std::exception_ptr& failure_;
    XMLFilePos position_ = 0;
};

}  // namespace

StreamInputSource::StreamInputSource(opc::InputStream& in, std::exception_ptr& failure)
    : in_(in), failure_(failure) {}

xercesc::BinInputStream* StreamInputSource::makeStream() const {
    // The parser adopts the stream it asks for.
    return new StreamBinInputStream(in_, failure_);
}

StreamFormatTarget::StreamFormatTarget(opc::OutputStream& out, std::exception_ptr& failure)
    : out_(out), failure_(failure) {}

void StreamFormatTarget::writeChars(const XMLByte* const toWrite, const XMLSize_t count, xercesc::XMLFormatter* const) {
    if (failure_ || count == 0) return;
    try {
        out_.write(toWrite, count);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void StreamFormatTarget::flush() {
    // Flushing after a failed write could throw again and replace the first exception.
    if (failure_) return;
    try {
        out_.flush();
    } catch (...) {
        failure_ = std::current_exception();
    }
}

}  // namespace detail
}  // namespace model
}  // namespace opc
