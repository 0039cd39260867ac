/*
 * Defines the constructor and destructors for a part's physical information, a compression type
 * and a size.
 */
#include <opc/model/PartInfo.h>

namespace opc {
namespace model {

IPhysicalPartInfo::~IPhysicalPartInfo() = default;

StandardPartInfo::StandardPartInfo(CompressionType compression, std::uint64_t size)
    : compression_(compression), size_(size) {}

StandardPartInfo::~StandardPartInfo() = default;

}  // namespace model
}  // namespace opc
