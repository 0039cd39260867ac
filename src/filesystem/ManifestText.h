#pragma once

#include <cstddef>
#include <string>

namespace opc {
namespace qxservices {
namespace detail {

/// True when an XML 1.0 attribute can carry text and give it back unchanged: no U+0000 to
/// U+001F but tab, LF and CR, no U+FFFE or U+FFFF, no lone surrogate. The manifest writer
/// fails on anything else, so a name or a link target must pass before it enters the tree.
bool canCarryInXml(const std::u16string& text);

/// True exactly when the manifest reader's validation accepts text as the value of an
/// xsd:anyURI attribute (a link target, a file's part name). Refuses what canCarryInXml
/// refuses, and texts such as "50%", "a%zz", "a[1]" or "a#b#c" that a disk allows but the
/// XML library's anyURI type does not. Safe to call at any time: it keeps the XML library
/// initialised for the call itself.
bool isValidAnyURI(const std::u16string& text);

/// The longest and the deepest path a FileSystemTree takes. Every node stores its whole path
/// several times over, so one path of n components costs memory in proportion to n times its
/// length; the bounds keep one hostile manifest entry from taking gigabytes.
constexpr std::size_t kMaxTreePathLength = 4096;      // UTF-16 code units
constexpr std::size_t kMaxTreePathComponents = 1024;  // slashes in the path

/// True when path is at most kMaxTreePathLength code units long and holds at most
/// kMaxTreePathComponents slashes, so that FileSystemTree::addNode does not refuse it for its
/// size.
bool fitsTreeBounds(const std::u16string& path);

/// The number of slashes in path.
std::size_t countComponents(const std::u16string& path);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
