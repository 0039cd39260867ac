#pragma once

#include <opc/FileSystemOps.h>
#include <opc/InputStream.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace opc {
namespace qxservices {

/// The destination root of one extraction call, and what that call has learnt below it.
///
/// Every entry is placed at its path with "." and ".." resolved as text, so that the system
/// never resolves a ".." after a link. Before an entry's parents are created, each folder on
/// the way from the root is checked: one that this call made is trusted, one that it made as
/// a link is refused, and one that was already there must be a real folder, not a link. The
/// accessor has no query for that; with opc::LocalFileSystemOps (or a class derived from it)
/// the system is asked (lstat), and with any other accessor an entry that was already there
/// is refused, since it cannot be told from a link.
///
/// Refusals throw CouldNotCreateDestinationParent "Could not create the destination parent
/// directory: <reason>" with EINVAL (a path that climbs above the root, a back slash, a drive
/// letter), ELOOP (a link on the way), ENOTDIR (something else that is no folder) or
/// EOPNOTSUPP (an entry the accessor cannot describe).
class ExtractionDestination {
public:
    /// The accessor and the root are used as given; the accessor must outlive this object.
    ExtractionDestination(opc::FileSystemOps& ops, const std::u16string& root);

    /// The root as given when it is absolute or the accessor is not the local one; otherwise
    /// the absolute path of the folder that the relative root names (it must exist by then).
    std::u16string getAbsoluteRoot() const;

    /// The components of an entry's path below the root, "." and ".." resolved; refuses a path
    /// that climbs above the root or that another system would read as a separator or drive.
    std::vector<std::u16string> resolve(const std::u16string& pathName) const;
    /// appendPath of the root and the components; the root itself for none.
    std::u16string getPath(const std::vector<std::u16string>& components) const;
    /// Makes every folder above the last component exist as a real folder below the root.
    void prepareParents(const std::vector<std::u16string>& components);

    /// Records a folder or a link that this call created at the entry's path.
    void recordFolder(const std::u16string& pathName);
    void recordLink(const std::u16string& pathName);

    /// Copies the input from its position to its end into out and flushes it, through one
    /// buffer for the whole call; throws opc::Exception "Could not write to output stream".
    void copy(opc::InputStream& in, std::ostream& out);

private:
    enum class Known { Folder, Link };
    static std::u16string makeAbsolute(const std::u16string& relative);
    void record(const std::u16string& pathName, Known kind);
    // 0 for a real folder, else the error that refuses to enter it.
    int checkFolder(const std::u16string& path) const;

    opc::FileSystemOps& ops_;
    std::u16string root_;
    mutable std::u16string absoluteRoot_;
    // Keyed by the path below the root, "/a/b".
    std::unordered_map<std::u16string, Known> known_;
    std::unique_ptr<std::uint8_t[]> copyBuffer_;
};

}  // namespace qxservices
}  // namespace opc
