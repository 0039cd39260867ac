/*
 * Defines the destructors of InputStream and OutputStream out of line, both defaulted.
 */
#include <opc/InputStream.h>
#include <opc/OutputStream.h>

namespace opc {

InputStream::~InputStream() = default;
OutputStream::~OutputStream() = default;

}  // namespace opc
