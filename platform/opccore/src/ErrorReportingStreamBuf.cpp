/*
 * Keeps one error code per buffer, set when a subclass reports a failure and fetched through the
 * stream that uses the buffer.
 */
#include <opc/ErrorReportingStreamBuf.h>

namespace opc {

ErrorReportingStreamBuf::ErrorReportingStreamBuf() : error_(0, boost::system::system_category()) {}

ErrorReportingStreamBuf::~ErrorReportingStreamBuf() = default;

boost::system::error_code ErrorReportingStreamBuf::errorOf(const std::ios& stream) {
    // The pointer cast gives null for a missing buffer or one of another type, so neither case
    // throws.
    const auto* buffer = dynamic_cast<const ErrorReportingStreamBuf*>(stream.rdbuf());
    return buffer != nullptr ? buffer->getError() : boost::system::error_code(0, boost::system::system_category());
}

void ErrorReportingStreamBuf::setError(const boost::system::error_code& error) {
    // Value 0 marks the slot as free, so storing a zero code leaves it open for a later error.
    if (error_.value() == 0) error_ = error;
}

void ErrorReportingStreamBuf::setErrno(int value) {
    setError(boost::system::error_code(value, boost::system::system_category()));
}

}  // namespace opc
