#include "filesystem/FileSystemManagerDestination.h"

#include <opc/ErrorReportingStreamBuf.h>
#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>
#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>

#include <qf/i18n/Codecvt.h>
#include <qf/i18n/Utf8.h>

#include <boost/system/error_code.hpp>

#include "filesystem/FileSystemManagerText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <exception>
#include <string>
#include <unistd.h>

namespace opc {
namespace qxservices {
namespace {

const std::u16string kSlash = u"/";

[[noreturn]] void refuse(const boost::system::error_code& code) {
    throw CouldNotCreateDestinationParent("Could not create the destination parent directory: " + code.message(), code);
}

[[noreturn]] void refuse(int error) { refuse(boost::system::error_code(error, boost::system::system_category())); }

// Adding turns every back slash into a slash, so only a manifest written elsewhere holds one,
// and there it was most likely meant as a separator. A colon is an ordinary character here.
bool holdsForeignSeparator(const std::u16string& component) { return component.find(u'\\') != std::u16string::npos; }

[[noreturn]] void throwWriteFailure(const std::ostream& out, const std::u16string& path) {
    const boost::system::error_code code = opc::ErrorReportingStreamBuf::errorOf(out);
    std::string message = "Could not write to output stream: " + opc::toUDEString(path);
    if (code.value() != 0) message += ": " + code.message();
    throw opc::Exception(message, code);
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
    for (const std::u16string& component : components)
        if (holdsForeignSeparator(component)) refuse(EINVAL);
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
            const boost::system::error_code refusal = checkFolder(path);
            if (refusal.value() != 0) refuse(refusal);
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

std::uint8_t* ExtractionDestination::buffer() {
    // One buffer for every file: a fresh one per file costs about as much as a small file.
    if (!copyBuffer_) copyBuffer_.reset(new std::uint8_t[kCopyBufferSize]);
    return copyBuffer_.get();
}

void ExtractionDestination::write(std::ostream& out, const std::uint8_t* data, std::size_t count,
                                  const std::u16string& path) {
    if (count == 0) return;
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
    if (!out) throwWriteFailure(out, path);
}

void ExtractionDestination::flush(std::ostream& out, const std::u16string& path) {
    // Buffered bytes that cannot be written fail here rather than unnoticed at close.
    out.flush();
    if (!out) throwWriteFailure(out, path);
}

void ExtractionDestination::copy(opc::InputStream& in, std::ostream& out, const std::u16string& path) {
    std::uint8_t* const chunk = buffer();
    for (;;) {
        const std::size_t n = in.read(chunk, kCopyBufferSize);
        write(out, chunk, n, path);
        // Only an empty read or the stream's end mark ends the copy, not a short read.
        if (n == 0 || in.eof()) break;
    }
    flush(out, path);
}

void ExtractionDestination::copyUTF8(opc::InputStream& in, std::ostream& out, const std::u16string& path) {
    // The chunk is read after the start of a character that the chunk before left open.
    constexpr std::size_t kCarry = 3;
    std::uint8_t* const start = buffer();
    std::uint8_t* const chunk = start + kCarry;
    std::size_t open = 0;
    for (;;) {
        const std::size_t n = in.read(chunk, kCopyBufferSize - kCarry);
        const bool last = n == 0 || in.eof();
        const qf::i18n::Utf8Scan scan = qf::i18n::scanUtf8(chunk - open, open + n);
        write(out, chunk - open, scan.whole, path);
        const std::size_t rest = open + n - scan.whole;
        if (scan.illFormed || (last && rest != 0)) {
            // Rare: a package written elsewhere. The rest goes through memory, as the whole
            // content would through the transform.
            opc::ByteArray tail(chunk + n - rest, chunk + n);
            if (!last) {
                opc::ByteArrayOutAdaptor sink(tail);
                opc::StreamHelper::copyStreamToStream(in, sink);
            }
            const detail::TextBuffer converted = detail::reencodeIllFormedUTF8(tail.data(), tail.size());
            write(out, converted.data.get(), converted.size, path);
            break;
        }
        if (last) break;
        open = rest;
        if (open != 0) std::memmove(chunk - open, chunk + n - open, open);
    }
    flush(out, path);
}

boost::system::error_code ExtractionDestination::checkFolder(const std::u16string& path) const {
    boost::system::error_code code(0, boost::system::system_category());
    if (ops_.isFolder(path, code)) return code;
    if (code.value() != 0) return code;
    return boost::system::error_code(ENOTDIR, boost::system::system_category());
}

}  // namespace qxservices
}  // namespace opc
