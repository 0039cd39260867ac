#pragma once

#include <opc/Export.h>

#include <string>

namespace opc {
namespace detail {

/// Package paths ("/a/b.txt"), split at the last slash.
/// getParentPath drops the last component and its slash, giving "/" for a single component
/// ("/a" gives "/"; "/a/b" gives "/a"); a text without a slash gives the empty text.
OPCCORE_EXPORT std::u16string getParentPath(const std::u16string& path);
/// The last component: "/a" gives "a", "/a/b.txt" gives "b.txt", "/" gives "/".
OPCCORE_EXPORT std::u16string getFilename(const std::u16string& path);

}  // namespace detail
}  // namespace opc
