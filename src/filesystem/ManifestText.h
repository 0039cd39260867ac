#pragma once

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

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
