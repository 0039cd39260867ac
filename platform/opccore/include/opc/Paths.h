#pragma once

#include <opc/Export.h>

#include <string>

namespace opc {
namespace detail {

/// Package paths ("/a/b.txt"), split at the last slash; nothing is normalised.
///
/// getParentPath drops the last component and its slash, giving "/" for a single component
/// ("/a" gives "/"; "/a/b" gives "/a"). The root "/", the empty text and a text without a
/// slash give the empty text. A trailing slash ends an empty last component: "/a/" gives
/// "/a". The parent is always shorter than the path, so walking up always ends.
OPCCORE_EXPORT std::u16string getParentPath(const std::u16string& path);
/// The last component: "/a" gives "a", "/a/b.txt" gives "b.txt", "/" gives "/"; "/a/"
/// gives the empty text and a text without a slash gives itself.
///
/// Parent, "/" and filename join back to the path for every path that begins with exactly
/// one slash ("/a/" too).
OPCCORE_EXPORT std::u16string getFilename(const std::u16string& path);

}  // namespace detail
}  // namespace opc
