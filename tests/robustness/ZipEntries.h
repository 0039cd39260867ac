#pragma once

// A ZIP file as an ordered list of named entries, read and written through libzip, so that a
// test can rewrite, rename, drop or add single entries of a package.

#include <string>
#include <vector>

namespace qxrobust {

struct ZipEntry {
    std::string name;
    std::string bytes;
};

using ZipEntries = std::vector<ZipEntry>;

/// Every entry of the ZIP file at path, in central-directory order. Throws std::runtime_error
/// when libzip cannot read it (only used on packages the library wrote itself).
ZipEntries readZipEntries(const std::string& path);

/// Writes entries, deflated, to a new ZIP file at path. Names are stored as given; a name that
/// libzip refuses (a duplicate) is skipped, so the result may hold fewer entries.
void writeZipEntries(const std::string& path, const ZipEntries& entries);

}  // namespace qxrobust
