/*
 * Splits a path at its last slash into parent and filename, treating the root on its own.
 */
#include <opc/Paths.h>

namespace opc {
namespace detail {

std::u16string getParentPath(const std::u16string& path) {
    if (path == u"/") return std::u16string();
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return std::u16string();
    // Cutting at 0 would give "/a" an empty parent instead of the root.
    if (slash == 0) return u"/";
    return path.substr(0, slash);
}

std::u16string getFilename(const std::u16string& path) {
    if (path == u"/") return path;
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return path;
    return path.substr(slash + 1);
}

}  // namespace detail
}  // namespace opc
