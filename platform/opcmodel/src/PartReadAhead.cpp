/*
 * Starts reading the named parts of a package ahead, with default limits, through an
 * implementation object that this one owns.
 */
#include <opc/model/PartReadAhead.h>

#include "PackageImpl.h"
#include "ReadAhead.h"

#include <opc/model/Package.h>

namespace opc {
namespace model {

PartReadAhead::PartReadAhead(Package& package, const std::vector<std::u16string>& partNames)
    : impl_(std::make_unique<detail::ReadAhead>(package.impl(), partNames, detail::ReadAhead::defaultLimits())) {}

PartReadAhead::~PartReadAhead() = default;

}  // namespace model
}  // namespace opc
