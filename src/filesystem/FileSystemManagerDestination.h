#pragma once

#include <opc/FileSystemOps.h>
#include <opc/InputStream.h>

#include <boost/system/error_code.hpp>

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
/// a link is refused, and one that was already there must be a real folder, not a link, as
/// the accessor's isFolder answers it.
///
/// Refusals throw CouldNotCreateDestinationParent "Could not create the destination parent
/// directory: <reason>" with EINVAL (a path that climbs above the root, a back slash), ELOOP
/// (a link that this call made on the way), ENOTDIR (anything already there that is no real
/// folder, a link to one included) or the accessor's error when it cannot answer.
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

    /// Copies the input from its position to its end into out, the file at path, and flushes
    /// it, through one buffer for the whole call. A failed write throws opc::Exception "Could
    /// not write to output stream: <path>", followed by ": <reason>" and carrying the system's
    /// error when the stream keeps one (opc::ErrorReportingStreamBuf).
    void copy(opc::InputStream& in, std::ostream& out, const std::u16string& path);
    /// copy for text that is to go from UTF-8 to the user's encoding when that is UTF-8 too:
    /// well-formed text is passed on as it is, and from the first ill-formed sequence on the
    /// rest is converted as the text transform converts it.
    void copyUTF8(opc::InputStream& in, std::ostream& out, const std::u16string& path);
    /// Writes count bytes to out, the file at path; fails as copy does.
    static void write(std::ostream& out, const std::uint8_t* data, std::size_t count, const std::u16string& path);
    /// Flushes out, the file at path; fails as copy does.
    static void flush(std::ostream& out, const std::u16string& path);
    /// The buffer that copy uses, kCopyBufferSize bytes, made on first use.
    std::uint8_t* buffer();
    static constexpr std::size_t kCopyBufferSize = 64 * 1024;

private:
    enum class Known { Folder, Link };
    static std::u16string makeAbsolute(const std::u16string& relative);
    void record(const std::u16string& pathName, Known kind);
    // 0 for a real folder, else the error that refuses to enter it.
    boost::system::error_code checkFolder(const std::u16string& path) const;

    opc::FileSystemOps& ops_;
    std::u16string root_;
    mutable std::u16string absoluteRoot_;
    // Keyed by the path below the root, "/a/b".
    std::unordered_map<std::u16string, Known> known_;
    std::unique_ptr<std::uint8_t[]> copyBuffer_;
};

}  // namespace qxservices
}  // namespace opc
