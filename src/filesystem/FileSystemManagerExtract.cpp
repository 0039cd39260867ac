/*
 * Writes entries of a package's file tree to a destination through destinationOps_. extractAll and
 * extractEntry both load the tree, make sure the root exists, set up one ExtractionDestination and
 * pass it down to the folder, file or link routine. Those routines first have the path resolved
 * and its parents prepared, and create something only afterwards. The ExtractionDestination also
 * collects the folders and links made, so it carries state from one entry to the next within a
 * call. A failing step throws and ends the call, and what was written before it stays.
 */
#include <opc/qxservices/FileSystemManager.h>

#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartName.h>
#include <opc/model/PartReadAhead.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

#include <boost/system/error_code.hpp>

#include "filesystem/FileSystemManagerDestination.h"
#include "filesystem/FileSystemManagerText.h"

#include <ios>
#include <ostream>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

boost::system::error_code noError() { return boost::system::error_code(0, boost::system::system_category()); }

// Gives the "path: reason" tail of a message, such as "/d/l: Permission denied".
std::string describe(const std::u16string& path, const boost::system::error_code& code) {
    return opc::toUDEString(path) + ": " + code.message();
}

}  // namespace

void FileSystemManager::extractAll(const std::u16string& destinationRoot, RestoreMode mode) {
    ensureLoaded();
    ensureDestinationRootExists(destinationRoot);
    ExtractionDestination destination(destinationOps_, destinationRoot);
    // A folder that holds something is no leaf. It comes into being as the parent of its leaves,
    // so only empty folders reach extractFolderInternal from here.
    const std::vector<FileSystemNode> leaves = tree_->getLeafNodes();
    // The files' parts are inflated on other threads while this one writes the files.
    std::vector<std::u16string> parts;
    for (const FileSystemNode& leaf : leaves)
        if (leaf.getType() == FileSystemNodeType::File) parts.push_back(leaf.getContentName());
    // Nothing calls this object again; its lifetime is what counts. It has to outlive the loop
    // below.
    const opc::model::PartReadAhead readAhead(getPackage(), parts);
    for (const FileSystemNode& leaf : leaves) extractEntryInternal(destination, makeEntry(leaf), mode);
}

// Extracts the one entry only, so a folder comes without its contents. Folders and links recorded
// by an earlier call belong to that call's ExtractionDestination and are not known to this one.
void FileSystemManager::extractEntry(const std::u16string& destinationRoot, const FileSystemEntry& entry,
                                     RestoreMode mode) {
    ensureLoaded();
    ensureDestinationRootExists(destinationRoot);
    ExtractionDestination destination(destinationOps_, destinationRoot);
    extractEntryInternal(destination, entry, mode);
}

void FileSystemManager::extractEntryInternal(ExtractionDestination& destination, const FileSystemEntry& entry,
                                             RestoreMode mode) {
    if (entry.isFolder())
        extractFolderInternal(destination, entry);
    else if (entry.isFile())
        extractFileInternal(destination, entry, mode);
    else
        extractLinkInternal(destination, entry);
}

void FileSystemManager::ensureDestinationRootExists(const std::u16string& destinationRoot) const {
    boost::system::error_code code = noError();
    if (destinationOps_.exists(destinationRoot, code)) return;
    destinationOps_.createFolders(destinationRoot, code);
    if (code.value() != 0)
        throw CouldNotCreateDestinationRoot("Could not create the destination root directory: " + code.message(), code);
}

// Returns the path to write to once the folders above it are ready. Callers must use this path and
// not join root and name themselves: "/a/../b" resolves to b below the root, while a name that
// climbs above the root throws.
std::u16string FileSystemManager::ensureDestinationParentExists(ExtractionDestination& destination,
                                                                const std::u16string& pathName) const {
    const std::vector<std::u16string> components = destination.resolve(pathName);
    destination.prepareParents(components);
    return destination.getPath(components);
}

void FileSystemManager::extractFolderInternal(ExtractionDestination& destination, const FileSystemEntry& entry) {
    const std::u16string path = ensureDestinationParentExists(destination, entry.getPathName());
    boost::system::error_code code = noError();
    // What exists already is neither changed nor recorded; only a folder created here is.
    if (destinationOps_.exists(path, code)) return;
    destinationOps_.createFolder(path, code);
    if (code.value() != 0) throw CouldNotCreateFolder("Could not create folder: " + describe(path, code), code);
    destination.recordFolder(entry.getPathName());
}

void FileSystemManager::extractFileInternal(ExtractionDestination& destination, const FileSystemEntry& entry,
                                            RestoreMode mode) {
    const std::u16string path = ensureDestinationParentExists(destination, entry.getPathName());
    {
        // This block closes the file before the attributes are set, as bytes flushed later would
        // change the modification time again.
        boost::system::error_code code = noError();
        const boost::shared_ptr<std::ostream> file = destinationOps_.createOutputStream(
            path, static_cast<unsigned int>(std::ios_base::out | std::ios_base::binary), code);
        // A null stream counts as a failure even when the code says success. The exception carries
        // code 0, and its message ends with the path.
        if (code.value() != 0 || !file)
            throw CouldNotCreateFile("Could not create file: " + opc::toUDEString(path), noError());
        // A caller may have read the part part way; the whole content is to be written.
        opc::InputStream& partStream =
            getPackage().getPart(opc::model::PartName(entry.getContentName())).getInputStream();
        partStream.clear();
        partStream.reset();
        {
            // The inner block destroys the source, with any transform around it, before the part's
            // stream is rewound below.
            std::unique_ptr<IContentSource> content = getFileContentSource(entry, true);
            if (!detail::declaresUTF8(content->getContentType())) {
                destination.copy(content->getInputStream(), *file, path);
            } else if (detail::defaultEncodingIsUTF8()) {
                // Well-formed UTF-8 re-encodes to itself: only the rest of a part that is not
                // needs converting.
                destination.copyUTF8(content->getInputStream(), *file, path);
            } else {
                // The transform takes ownership of the source it reads from. With ISO-8859-1 as
                // the default encoding, the bytes C3 A9 come out as E9.
                content = std::make_unique<UTF8ToUDETransform>(std::move(content));
                destination.copy(content->getInputStream(), *file, path);
            }
        }
        // Rewinding lets the package model drop what it holds to decompress the part, which
        // would otherwise add up over thousands of files.
        partStream.clear();
        partStream.reset();
    }
    // Tests for the one mode that wants attributes, so a value outside the enumeration also means
    // content only.
    if (mode != RestoreMode::ContentAndAttributes) return;

    boost::system::error_code code = noError();
    if (entry.getLastModifiedTime() != FileSystemEntry::getUnknownTime()) {
        destinationOps_.setLastModifiedTime(path, entry.getLastModifiedTime(), code);
        if (code.value() != 0)
            throw CouldNotSetLastModifiedTime("Could not set last modified time: " + describe(path, code), code);
    }
    if (entry.getPermissions() != FileSystemEntry::getUnknownPermissions()) {
        // A package from elsewhere must not hand out set-id or sticky bits.
        const auto permissions = static_cast<opc::Perms::Perms_tag>(entry.getPermissions() & opc::Perms::all_all);
        // Stored permissions of 07755 arrive here as 0755.
        destinationOps_.setPermissions(path, permissions, code);
        if (code.value() != 0)
            throw CouldNotSetPermissions("Could not set permissions: " + describe(path, code), code);
    }
}

void FileSystemManager::extractLinkInternal(ExtractionDestination& destination, const FileSystemEntry& entry) {
    const std::u16string path = ensureDestinationParentExists(destination, entry.getPathName());
    std::u16string target = getLinkTarget(entry);
    // Only a target that starts with the root name is rewritten: below /dest, "/a/raw.bin" becomes
    // "/dest/a/raw.bin". A relative one such as "b/c.txt" is stored unchanged.
    const std::u16string root = FileSystemEntry::getRootName();
    // An absolute target inside the package points into the extracted tree, wherever the
    // caller's current folder is when the link is followed.
    if (target.compare(0, root.size(), root) == 0) target = destinationOps_.appendPath(destination.getAbsoluteRoot(), target);
    boost::system::error_code code = noError();
    destinationOps_.createSymlink(target, path, code);
    if (code.value() != 0) throw CouldNotCreateLink("Could not create link: " + describe(path, code), code);
    // Lets a later entry whose path runs through this link be refused instead of written to where
    // the link leads.
    destination.recordLink(entry.getPathName());
}

}  // namespace qxservices
}  // namespace opc
