/*
 * Passes the message to std::runtime_error, whose what() returns it, and stores the code.
 */
#include <opc/Exception.h>

namespace opc {

Exception::Exception(const std::string& message, boost::system::error_code errorCode)
    : std::runtime_error(message), errorCode_(errorCode) {}

Exception::~Exception() = default;

}  // namespace opc
