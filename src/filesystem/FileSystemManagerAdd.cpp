#include <opc/qxservices/FileSystemManager.h>

#include <opc/Paths.h>
#include <opc/StreamAdaptors.h>
#include <opc/StreamHelper.h>
#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/ContentTypes.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileContentSource.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/UDEToUTF8Transform.h>

#include <boost/system/error_code.hpp>

#include "content/OpenedFileSource.h"
#include "filesystem/FileSystemManagerText.h"
#include "filesystem/ManifestText.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace opc {
namespace qxservices {
namespace {

const std::u16string kPartNamePrefix = u"/fsroot";
const std::u16string kKeptInPartNames = u"/+@";

boost::system::error_code noError() { return boost::system::error_code(0, boost::system::system_category()); }

std::u16string toDecimal(std::int32_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string withBackSlashesAsSlashes(std::u16string text) {
    std::replace(text.begin(), text.end(), u'\\', u'/');
    return text;
}

// An empty, "." or ".." component would give two spellings of one path, which extraction
// would write onto one file, and a name that no disk keeps as written.
bool hasOnlyProperComponents(const std::u16string& path) {
    const std::u16string& slash = opc::model::URI::getSlash();
    const std::u16string_view whole(path);
    std::size_t begin = slash.size();
    while (true) {
        const std::size_t end = path.find(slash, begin);
        const std::u16string_view component =
            whole.substr(begin, end == std::u16string::npos ? end : end - begin);
        if (component.empty() || component == u"." || component == u"..") return false;
        if (end == std::u16string::npos) return true;
        begin = end + slash.size();
    }
}

// Text already read whole, for the text transform when only it can say what the text gives.
class ByteArraySource : public IContentSource {
public:
    ByteArraySource(const opc::model::ContentType& contentType, opc::ByteArray bytes)
        : contentType_(contentType), bytes_(std::move(bytes)), stream_(bytes_) {}
    opc::model::ContentType getContentType() override { return contentType_; }
    opc::InputStream& getInputStream() override { return stream_; }

private:
    opc::model::ContentType contentType_;
    opc::ByteArray bytes_;
    opc::ByteArrayInAdaptor stream_;
};

// The content type that the text transform gives text of the given type, as a part gets it.
opc::model::ContentType asUTF8(const opc::model::ContentType& textType) {
    opc::model::ContentType declared = textType;
    declared.addParameter(u"charset", u"utf-8");
    return opc::model::ContentType(declared.toString());
}

// A text file's type as written, read back, and as its part gets it once re-encoded.
struct TextTypes {
    std::u16string spelling;
    opc::model::ContentType text;
    opc::model::ContentType utf8;
};

// Text files nearly always have one type: it is parsed once, not once a file.
const TextTypes& textTypesOf(const std::u16string& spelling) {
    thread_local std::unique_ptr<TextTypes> last;
    if (!last || last->spelling != spelling) {
        opc::model::ContentType text(spelling);
        opc::model::ContentType utf8 = asUTF8(text);
        last = std::make_unique<TextTypes>(TextTypes{spelling, std::move(text), std::move(utf8)});
    }
    return *last;
}

// The name of a new file's part: its path below "/fsroot", numbered before the extension
// while a part has the name. Throws InvalidPartName when the path gives no valid name.
opc::model::PartName uniquePartName(const opc::model::Package& package, const std::u16string& path) {
    const std::u16string unnumbered = kPartNamePrefix + opc::model::URI::encodeComponent(path, kKeptInPartNames);
    const std::size_t dot = unnumbered.rfind(opc::model::URI::getDot());
    opc::model::PartName candidate(unnumbered);
    for (std::int32_t number = 1; package.hasPart(candidate); ++number) {
        const std::u16string suffix = u"_" + toDecimal(number);
        candidate = opc::model::PartName(dot == std::u16string::npos
                                             ? unnumbered + suffix
                                             : unnumbered.substr(0, dot) + suffix + unnumbered.substr(dot));
    }
    return candidate;
}

// A new file's part, and its node, which is not in the tree yet. The part is handed back so
// that its content is written without looking the part up again.
struct ContentPart {
    FileSystemNode node;
    opc::model::Part part;
};

ContentPart createFilePart(opc::model::Package& package, const std::u16string& path,
                           const opc::model::ContentType& contentType, opc::Perms::Perms_tag permissions,
                           const boost::posix_time::ptime& lastModifiedTime) {
    const opc::model::PartName partName = uniquePartName(package, path);
    opc::model::Part part = package.createPart(partName, contentType,
                                               opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
    return {FileSystemNode::makeFile(path, partName.toString(), permissions, lastModifiedTime), std::move(part)};
}

struct DiskAttributes {
    opc::Perms::Perms_tag permissions;
    boost::posix_time::ptime lastModifiedTime;
};

void throwIfCannotGetPermissions(const boost::system::error_code& code) {
    if (code.value() != 0) throw CouldNotGetPermissions("Could not get permissions: " + code.message(), code);
}

void throwIfCannotGetLastModifiedTime(const boost::system::error_code& code) {
    if (code.value() != 0)
        throw CouldNotGetLastModifiedTime("Could not get last modified time: " + code.message(), code);
}

DiskAttributes checkedAttributes(const opc::LocalFileSystemOps::Attributes& found) {
    throwIfCannotGetPermissions(found.permissionsError);
    throwIfCannotGetLastModifiedTime(found.lastModifiedTimeError);
    return {found.permissions, found.lastModifiedTime};
}

// A disk file's permissions, then its time, through any accessor: two calls.
DiskAttributes diskAttributesOf(opc::FileSystemOps& ops, const std::u16string& path) {
    boost::system::error_code code = noError();
    DiskAttributes attributes;
    attributes.permissions = ops.getPermissions(path, code);
    throwIfCannotGetPermissions(code);
    attributes.lastModifiedTime = ops.getLastModifiedTime(path, code);
    throwIfCannotGetLastModifiedTime(code);
    return attributes;
}

}  // namespace

std::u16string FileSystemManager::normalizePath(const std::u16string& path) const {
    std::u16string normalized = withBackSlashesAsSlashes(path);
    const std::u16string root = FileSystemEntry::getRootName();
    if (normalized.compare(0, root.size(), root) != 0) normalized.insert(0, root);
    return normalized;
}

std::u16string FileSystemManager::normalizeLinkTarget(const std::u16string& target) const {
    return withBackSlashesAsSlashes(target);
}

void FileSystemManager::throwIfAlreadyExists(const std::u16string& path) const {
    if (tree_->exists(path))
        throw FileSystemEntryAlreadyExists("File system entry already exists: " + opc::toUDEString(path));
}

void FileSystemManager::throwIfCannotAdd(const std::u16string& path) const {
    // The tree refuses over-long and over-deep paths only after the part would be made.
    if (!detail::fitsTreeBounds(path) || !hasOnlyProperComponents(path) || !detail::canCarryInXml(path))
        throw opc::Exception("Invalid file system path: " + opc::toUDEString(path));
    // The manifest records leaves only: a file or link that got an entry below it would
    // vanish from the manifest written next.
    // Each ancestor is a prefix of the path that ends before one of its slashes.
    const std::u16string_view whole(path);
    for (std::size_t slash = whole.rfind(u'/'); slash != 0 && slash != std::u16string_view::npos;
         slash = whole.rfind(u'/', slash - 1)) {
        const FileSystemNode* const ancestor = tree_->findNode(whole.substr(0, slash));
        if (ancestor && ancestor->getType() != FileSystemNodeType::Folder)
            throw opc::Exception("Parent of file system entry is not a folder: " + opc::toUDEString(path));
    }
}

std::u16string FileSystemManager::prepareNewPath(const std::u16string& packagePath) const {
    ensureLoaded();
    const std::u16string path = normalizePath(packagePath);
    throwIfAlreadyExists(path);
    throwIfCannotAdd(path);
    return path;
}

void FileSystemManager::throwIfCannotLinkTo(const std::u16string& target) const {
    if (!detail::canCarryInXml(target) || !detail::isValidAnyURI(target))
        throw opc::Exception("Invalid link target: " + opc::toUDEString(target));
}

FileSystemEntry FileSystemManager::addFile(const std::u16string& diskPath, const std::u16string& packagePath) {
    const std::u16string path = prepareNewPath(packagePath);
    const auto add = [this, &path](IContentSource& source, const DiskAttributes& attributes) {
        const bool text = source.getContentType() == getTextContentType();
        return text ? addTextFileInternal(source, path, attributes.permissions, attributes.lastModifiedTime)
                    : addFileInternal(source, path, attributes.permissions, attributes.lastModifiedTime);
    };

    // The local accessor opens the file and gives its permissions and time from one stat of
    // it, which no caller can tell from opening and then the two calls that any other
    // accessor gets.
    if (typeid(sourceOps_) == typeid(opc::LocalFileSystemOps)) {
        detail::OpenedFileSource source(diskPath, static_cast<opc::LocalFileSystemOps&>(sourceOps_));
        return add(source, checkedAttributes(source.getAttributes()));
    }
    FileContentSource source(diskPath, sourceOps_);
    return add(source, diskAttributesOf(sourceOps_, diskPath));
}

FileSystemEntry FileSystemManager::addFile(IContentSource& source, const std::u16string& packagePath,
                                           opc::Perms::Perms_tag permissions,
                                           const boost::posix_time::ptime& lastModifiedTime) {
    const std::u16string path = prepareNewPath(packagePath);
    return addFileInternal(source, path, permissions, lastModifiedTime);
}

FileSystemEntry FileSystemManager::addFileInternal(IContentSource& source, const std::u16string& path,
                                                   opc::Perms::Perms_tag permissions,
                                                   const boost::posix_time::ptime& lastModifiedTime) {
    const opc::model::ContentType contentType(source.getContentType().toString());
    const ContentPart created = createFilePart(getPackage(), path, contentType, permissions, lastModifiedTime);
    const FileSystemNode& node = created.node;
    // The node enters the tree only with its whole content: a failure removes the part, and
    // the tree never held the node.
    try {
        opc::InputStream& in = source.getInputStream();
        opc::StreamHelper::copyStreamToStream(in, created.part.getOutputStream());
        return addFileNode(node);
    } catch (...) {
        removeContentPart(node);
        throw;
    }
}

FileSystemEntry FileSystemManager::addTextFileInternal(IContentSource& source, const std::u16string& path,
                                                       opc::Perms::Perms_tag permissions,
                                                       const boost::posix_time::ptime& lastModifiedTime) {
    const TextTypes& types = textTypesOf(source.getContentType().toString());
    const opc::model::ContentType textType = types.text;
    const ContentPart created = createFilePart(getPackage(), path, types.utf8, permissions, lastModifiedTime);
    const FileSystemNode& node = created.node;
    try {
        opc::InputStream& in = source.getInputStream();
        // Text that is not valid in the user's encoding is stored as it is, with the type
        // that reading back does not re-encode: a replacement character would lose it.
        if (detail::defaultEncodingIsUTF8()) {
            // Well-formed UTF-8 re-encodes to itself: check it on its way into the part.
            if (!detail::copyCheckingUTF8(in, created.part.getOutputStream())) {
                recreateContentPart(node, textType);
                in.clear();
                in.reset();
                opc::StreamHelper::copyStreamToStream(in, getFileOutputStream(makeEntry(node)));
            }
        } else {
            opc::ByteArray bytes;
            opc::ByteArrayOutAdaptor sink(bytes);
            opc::StreamHelper::copyStreamToStream(in, sink);
            detail::TextBuffer utf8;
            switch (detail::reencodeToUTF8(bytes, utf8)) {
                case detail::Reencoded::Done:
                    created.part.getOutputStream().write(utf8.data.get(), utf8.size);
                    break;
                case detail::Reencoded::NotValid:
                    recreateContentPart(node, textType);
                    getFileOutputStream(makeEntry(node)).write(bytes.data(), bytes.size());
                    break;
                case detail::Reencoded::PlainSteps: {
                    UDEToUTF8Transform transform(std::make_unique<ByteArraySource>(textType, std::move(bytes)));
                    opc::StreamHelper::copyStreamToStream(transform.getInputStream(),
                                                          getFileOutputStream(makeEntry(node)));
                    break;
                }
            }
        }
        return addFileNode(node);
    } catch (...) {
        removeContentPart(node);
        throw;
    }
}

FileSystemEntry FileSystemManager::createFile(const std::u16string& packagePath,
                                              const opc::model::ContentType& contentType,
                                              opc::Perms::Perms_tag permissions,
                                              const boost::posix_time::ptime& lastModifiedTime) {
    const std::u16string path = prepareNewPath(packagePath);
    return createFileInternal(path, contentType, permissions, lastModifiedTime);
}

FileSystemEntry FileSystemManager::createFileInternal(const std::u16string& path,
                                                      const opc::model::ContentType& contentType,
                                                      opc::Perms::Perms_tag permissions,
                                                      const boost::posix_time::ptime& lastModifiedTime) {
    return addFileNode(createContentPart(path, contentType, permissions, lastModifiedTime));
}

FileSystemNode FileSystemManager::createContentPart(const std::u16string& path,
                                                    const opc::model::ContentType& contentType,
                                                    opc::Perms::Perms_tag permissions,
                                                    const boost::posix_time::ptime& lastModifiedTime) {
    return createFilePart(getPackage(), path, contentType, permissions, lastModifiedTime).node;
}

void FileSystemManager::recreateContentPart(const FileSystemNode& node, const opc::model::ContentType& contentType) {
    const opc::model::PartName partName(node.getContentName());
    getPackage().deletePart(partName);
    getPackage().createPart(partName, contentType,
                            opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
}

void FileSystemManager::removeContentPart(const FileSystemNode& node) {
    const opc::model::PartName partName(node.getContentName());
    if (getPackage().hasPart(partName)) getPackage().deletePart(partName);
}

FileSystemEntry FileSystemManager::addFileNode(const FileSystemNode& node) {
    tree_->addNode(node);
    markAsDirty();
    return makeEntry(node);
}

std::u16string FileSystemManager::makeUniquePartName(const std::u16string& path) const {
    return uniquePartName(getPackage(), path).toString();
}

FileSystemEntry FileSystemManager::createLink(const std::u16string& linkPath, const std::u16string& target) {
    const std::u16string path = prepareNewPath(linkPath);
    const std::u16string normalizedTarget = normalizeLinkTarget(target);
    throwIfCannotLinkTo(normalizedTarget);
    return createLinkInternal(path, normalizedTarget);
}

FileSystemEntry FileSystemManager::createLinkInternal(const std::u16string& path, const std::u16string& target) {
    const FileSystemNode node = FileSystemNode::makeLink(path, target, FileSystemNode::getUnknownPermissions(),
                                                         FileSystemNode::getUnknownTime());
    tree_->addNode(node);
    markAsDirty();
    return makeEntry(node);
}

FileSystemEntry FileSystemManager::createFolder(const std::u16string& folderPath) {
    const std::u16string path = prepareNewPath(folderPath);
    const FileSystemNode node =
        FileSystemNode::makeFolder(path, FileSystemNode::getUnknownPermissions(), FileSystemNode::getUnknownTime());
    tree_->addNode(node);
    markAsDirty();
    return makeEntry(node);
}

}  // namespace qxservices
}  // namespace opc
