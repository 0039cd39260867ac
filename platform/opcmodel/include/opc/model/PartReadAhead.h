#pragma once

#include <opc/model/Export.h>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {

class Package;

namespace detail {
class ReadAhead;
}

/// Reads parts of a package ahead: while it lives, a few threads of its own inflate the listed
/// parts, in the order given, so that reading them from their input streams in that order
/// finds their bytes ready. It changes nothing that a reader sees: every part still reads the
/// same bytes and fails with the same exception at the same read as without it, and a part
/// read out of order, read again, reset, rewritten or read after this object is gone is read
/// as it would be without it. Names that are no part's are left out, as are parts written
/// since the last save and large parts (those are read plainly, as they come). At most a few
/// dozen MiB of inflated bytes are held at a time.
///
/// Create and destroy it on the thread that uses the package, which must outlive it; the
/// package stays usable from that thread alone, as ever. Destroying it stops and joins its
/// threads. When several live, parts are read through the newest.
class OPCMODEL_EXPORT PartReadAhead {
public:
    /// partNames: the part names, in the order the parts will be read.
    PartReadAhead(Package& package, const std::vector<std::u16string>& partNames);
    ~PartReadAhead();
    PartReadAhead(const PartReadAhead&) = delete;
    PartReadAhead& operator=(const PartReadAhead&) = delete;

private:
    std::unique_ptr<detail::ReadAhead> impl_;
};

}  // namespace model
}  // namespace opc
