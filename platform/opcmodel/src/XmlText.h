#pragma once

#include <string>

namespace opc {
namespace model {
namespace detail {

/// Throws InvalidPartContent when text holds U+0000, which no XML document can carry and
/// which the DOM would silently cut the text at. Other characters that XML 1.0 cannot carry
/// are refused by XercesHelper::writeDocumentToStream.
void refuseNul(const std::u16string& text);

}  // namespace detail
}  // namespace model
}  // namespace opc
