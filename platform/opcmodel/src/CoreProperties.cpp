/*
 * Defines when two sets of core properties are equal: field by field, stopping at the first
 * difference.
 */
#include <opc/model/CoreProperties.h>

namespace opc {
namespace model {

// A field added to the class has to be added here too, or objects that differ only in it compare
// equal.
bool CoreProperties::operator==(const CoreProperties& other) const {
    return title_ == other.title_ && subject_ == other.subject_ && creator_ == other.creator_ &&
           keywords_ == other.keywords_ && description_ == other.description_ &&
           lastModifiedBy_ == other.lastModifiedBy_ && revision_ == other.revision_ &&
           lastPrinted_ == other.lastPrinted_ && created_ == other.created_ && modified_ == other.modified_ &&
           category_ == other.category_ && identifier_ == other.identifier_ &&
           contentStatus_ == other.contentStatus_ && language_ == other.language_ && version_ == other.version_;
}

}  // namespace model
}  // namespace opc
