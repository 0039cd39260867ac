#include <opc/qxservices/IContentSource.h>

namespace opc {
namespace qxservices {

IContentSource::~IContentSource() = default;

}  // namespace qxservices
}  // namespace opc
