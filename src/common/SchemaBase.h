#pragma once

// The scheme and host that begin every XML namespace and relationship type of the library.
// A macro so that constants can be built from it by literal concatenation at compile time:
//   QXSERVICES_SCHEMA_BASE_URI u"/package/2013/relationships/filesystemManifest"
#define QXSERVICES_SCHEMA_BASE_URI u"http://schemas.quillex.com"

namespace opc {
namespace qxservices {
namespace common {

constexpr const char16_t kSchemaBaseURI[] = QXSERVICES_SCHEMA_BASE_URI;

}  // namespace common
}  // namespace qxservices
}  // namespace opc
