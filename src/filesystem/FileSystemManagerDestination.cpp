#include "filesystem/FileSystemManagerDestination.h"

#include <opc/Exception.h>
#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>

#include <qf/i18n/Codecvt.h>

#include <boost/system/error_code.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace opc {
namespace qxservices {
namespace {

const std::u16string kSlash = u"/";
constexpr std::size_t kCopyBufferSize = 64 * 1024;

[[noreturn]] void refuse(int error) {
    const boost::system::error_code code(error, boost::system::system_category());
    throw CouldNotCreateDestinationParent("Could not create the destination parent directory: " + code.message(), code);
}

// Windows would read a back slash as a separator and "C:" as another drive.
bool isForeignSeparatorOrDrive(const std::u16string& component, bool first) {
    if (component.find(u'\\') != std::u16string::npos) return true;
    if (!first || component.size() < 2 || component[1] != u':') return false;
    const char16_t letter = component[0];
    return (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
}

bool fromNative(const std::string& native, std::u16string& path) {
    try {
        path = qf::i18n::codecvt_string_to_ustring("", false).convert(native.data(), native.size());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

ExtractionDestination::ExtractionDestination(opc::FileSystemOps& ops, const std::u16string& root)
    : ops_(ops), root_(root) {}

std::u16string ExtractionDestination::getAbsoluteRoot() const {
    if (root_.compare(0, kSlash.size(), kSlash) == 0 || dynamic_cast<opc::LocalFileSystemOps*>(&ops_) == nullptr)
        return root_;
    if (absoluteRoot_.empty()) absoluteRoot_ = makeAbsolute(root_);
    return absoluteRoot_;
}

std::u16string ExtractionDestination::makeAbsolute(const std::u16string& relative) {
    // The root exists by now: the system says where it is, links and ".." resolved as it
    // resolves them when it writes there. Joining the text to the current folder with
    // appendPath would be wrong: it resolves ".." as text and never climbs, so "../out"
    // would come out below the current folder.
    std::string native;
    if (opc::toNativePath(relative, native)) {
        const std::unique_ptr<char, void (*)(void*)> real(::realpath(native.c_str(), nullptr), &std::free);
        std::u16string absolute;
        if (real && fromNative(real.get(), absolute)) return absolute;
    }
    // Failing that, the current folder and the root as plain text, left for the system.
    char buffer[PATH_MAX];
    std::u16string current;
    if (::getcwd(buffer, sizeof buffer) == nullptr || !fromNative(buffer, current)) return relative;
    if (current.empty() || current.back() != kSlash.back()) current += kSlash;
    return current + relative;
}

std::vector<std::u16string> ExtractionDestination::resolve(const std::u16string& pathName) const {
    std::vector<std::u16string> components;
    std::size_t begin = 0;
    while (begin <= pathName.size()) {
        std::size_t end = pathName.find(kSlash, begin);
        if (end == std::u16string::npos) end = pathName.size();
        const std::u16string component = pathName.substr(begin, end - begin);
        begin = end + kSlash.size();
        if (component.empty() || component == u".") continue;
        if (component == u"..") {
            if (components.empty()) refuse(EINVAL);
            components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    for (std::size_t i = 0; i < components.size(); ++i)
        if (isForeignSeparatorOrDrive(components[i], i == 0)) refuse(EINVAL);
    return components;
}

std::u16string ExtractionDestination::getPath(const std::vector<std::u16string>& components) const {
    if (components.empty()) return root_;
    std::u16string relative;
    for (const std::u16string& component : components) relative += kSlash + component;
    return ops_.appendPath(root_, relative);
}

void ExtractionDestination::prepareParents(const std::vector<std::u16string>& components) {
    if (components.empty()) return;
    const std::size_t parents = components.size() - 1;
    std::u16string relative;
    for (std::size_t i = 0; i < parents; ++i) {
        relative += kSlash + components[i];
        const auto known = known_.find(relative);
        if (known != known_.end()) {
            if (known->second == Known::Link) refuse(ELOOP);
            continue;
        }
        const std::u16string path = ops_.appendPath(root_, relative);
        boost::system::error_code code(0, boost::system::system_category());
        if (ops_.exists(path, code)) {
            if (const int error = checkFolder(path)) refuse(error);
            known_.emplace(relative, Known::Folder);
            continue;
        }
        // From here down nothing stands on the way: the accessor makes real folders.
        const std::vector<std::u16string> parentComponents(components.begin(), components.end() - 1);
        code.assign(0, boost::system::system_category());
        ops_.createFolders(getPath(parentComponents), code);
        if (code.value() != 0)
            throw CouldNotCreateDestinationParent(
                "Could not create the destination parent directory: " + code.message(), code);
        for (std::size_t j = i; j < parents; ++j) {
            known_.emplace(relative, Known::Folder);
            if (j + 1 < parents) relative += kSlash + components[j + 1];
        }
        return;
    }
}

void ExtractionDestination::recordFolder(const std::u16string& pathName) { record(pathName, Known::Folder); }

void ExtractionDestination::recordLink(const std::u16string& pathName) { record(pathName, Known::Link); }

void ExtractionDestination::record(const std::u16string& pathName, Known kind) {
    std::u16string relative;
    for (const std::u16string& component : resolve(pathName)) relative += kSlash + component;
    known_[relative] = kind;
}

void ExtractionDestination::copy(opc::InputStream& in, std::ostream& out) {
    // One buffer for every file: a fresh one per file costs about as much as a small file.
    if (!copyBuffer_) copyBuffer_.reset(new std::uint8_t[kCopyBufferSize]);
    for (;;) {
        const std::size_t n = in.read(copyBuffer_.get(), kCopyBufferSize);
        if (n > 0) {
            out.write(reinterpret_cast<const char*>(copyBuffer_.get()), static_cast<std::streamsize>(n));
            if (!out) throw opc::Exception("Could not write to output stream");
        }
        // Only an empty read or the stream's end mark ends the copy, not a short read.
        if (n == 0 || in.eof()) break;
    }
    // Buffered bytes that cannot be written fail here rather than unnoticed at close.
    out.flush();
    if (!out) throw opc::Exception("Could not write to output stream");
}

int ExtractionDestination::checkFolder(const std::u16string& path) const {
    // The accessor cannot say whether an entry is a link: only the local system can be asked.
    if (dynamic_cast<opc::LocalFileSystemOps*>(&ops_) == nullptr) return EOPNOTSUPP;
    // The accessor's own conversion, so that lstat looks at the entry that the accessor reached.
    std::string native;
    if (!opc::toNativePath(path, native)) return EINVAL;
    struct stat status;
    if (::lstat(native.c_str(), &status) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return ELOOP;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace qxservices
}  // namespace opc
