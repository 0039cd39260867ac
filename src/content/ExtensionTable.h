#pragma once

#include <boost/thread/once.hpp>

#include <map>
#include <string>

namespace opc {
namespace qxservices {
namespace detail {

/// Extension, compared code unit by code unit, to the text form of a content type.
using ExtensionTable = std::map<std::u16string, std::u16string>;

/// Inserts the fifteen rows of the library's extension table.
void fillExtensionTable(ExtensionTable& table);

using ExtensionTableFill = void (*)(ExtensionTable&);

/// The table in slot, built by fill on first use under once. A fill that throws frees the
/// partial table, leaves slot empty and rolls once back, so the next call builds again from
/// an empty table. The table is the slot owner's to free; the process's own is never freed.
const ExtensionTable& getOnceBuiltTable(boost::once_flag& once, const ExtensionTable*& slot,
                                        ExtensionTableFill fill);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
