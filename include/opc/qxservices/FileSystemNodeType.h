#pragma once

#include <cstdint>

namespace opc {
namespace qxservices {

/// The kind of a file-system entry kept in a package. The values are stored in manifests
/// by name ("File", "SymLink", "Folder"), never by number.
enum class FileSystemNodeType : std::int32_t {
    File = 0,
    SymLink = 1,
    Folder = 2,
};

}  // namespace qxservices
}  // namespace opc
