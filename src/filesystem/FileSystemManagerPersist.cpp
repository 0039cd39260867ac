#include <opc/qxservices/FileSystemManager.h>

#include <opc/StreamHelper.h>
#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/FileSystemTree.h>

#include <qf/i18n/Codecvt.h>

#include "common/SchemaBase.h"

#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

constexpr const char16_t kRelationshipType[] = QXSERVICES_SCHEMA_BASE_URI u"/package/2013/relationships/filesystemManifest";
constexpr const char16_t kRelationshipTypeV1[] =
    QXSERVICES_SCHEMA_BASE_URI u"/keldar/compiler/2011/relationships/fileManifest";
constexpr const char16_t kPartName[] = u"/metadata/filesystemManifest.xml";
constexpr const char16_t kPartNameV1[] = u"/metadata/filesystemManifestV1.xml";
constexpr const char16_t kContentType[] = u"application/vnd.quillex.package.filesystemManifest+xml";
constexpr const char16_t kContentTypeV1[] = u"application/vnd.quillex.keldar.compiler.fileManifest+xml";

opc::model::StandardPartInfo manifestPartInfo() {
    return opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0);
}

// The manifest part of one format: the target of the first relationship of its type, or a
// new part with that relationship.
opc::model::Part getOrCreateManifestPart(opc::model::Package& package, const std::u16string& relationshipType,
                                         const opc::model::URI& partURI, const opc::model::ContentType& contentType) {
    const std::vector<opc::model::Relationship> relationships = package.getRelationshipsByType(relationshipType);
    if (!relationships.empty()) return package.getPart(opc::model::PartName(relationships.front().getTargetURI()));
    opc::model::Part part = package.createPart(opc::model::PartName(partURI), contentType, manifestPartInfo());
    package.createInternalRelationship(relationshipType, part.getName().getURI(), std::u16string());
    return part;
}

// The part's whole content is wanted, wherever an earlier reader left its stream.
opc::InputStream& rewound(opc::InputStream& in) {
    in.clear();
    in.reset();
    return in;
}

// A V1 link's target, held as UTF-8 text in a part of its own.
struct V1LinkTarget {
    FileSystemEntry entry;
    opc::model::PartName partName;
    std::u16string target;
};

// Every node of the tree, the root first, parents before their children.
std::vector<FileSystemNode> getAllNodes(const FileSystemTree& tree) {
    std::vector<FileSystemNode> nodes{tree.getNode(FileSystemNode::getRootName())};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::u16string path = nodes[i].getPathName();
        if (!tree.hasChildren(path)) continue;
        for (FileSystemNode& child : tree.getChildren(path)) nodes.push_back(std::move(child));
    }
    return nodes;
}

// A V1 relationship may name the part that the current manifest lives in; deleting that part
// would leave the next save a relationship to nothing.
bool isCurrentManifestPart(opc::model::Package& package, const opc::model::PartName& name) {
    for (const opc::model::Relationship& relationship :
         package.getRelationshipsByType(FileSystemManager::getRelationshipType())) {
        const std::u16string target = relationship.getTargetURI().toString();
        if (opc::model::PartName::isValid(target) && opc::model::PartName(target) == name) return true;
    }
    return false;
}

}  // namespace

std::u16string FileSystemManager::getRelationshipType() { return kRelationshipType; }
std::u16string FileSystemManager::getRelationshipTypeV1() { return kRelationshipTypeV1; }
opc::model::URI FileSystemManager::getPartURI() { return opc::model::URI(kPartName); }
opc::model::URI FileSystemManager::getPartURIV1() { return opc::model::URI(kPartNameV1); }
opc::model::ContentType FileSystemManager::getPartContentType() { return opc::model::ContentType(kContentType); }
opc::model::ContentType FileSystemManager::getPartContentTypeV1() { return opc::model::ContentType(kContentTypeV1); }

void FileSystemManager::setSaveV1Manifest(bool save) { saveV1Manifest_ = save; }

void FileSystemManager::doLoad() {
    // A load retried after a failure must not read into what the failed one left.
    tree_ = std::make_unique<FileSystemTree>();
    opc::model::Package& package = getPackage();
    std::vector<opc::model::Relationship> relationships = package.getRelationshipsByType(getRelationshipType());
    if (relationships.empty()) relationships = package.getRelationshipsByType(getRelationshipTypeV1());
    if (relationships.empty()) return;

    const opc::model::Part part = package.getPart(opc::model::PartName(relationships.front().getTargetURI()));
    serializer_->load(rewound(part.getInputStream()), *tree_);
    // What was read under the V1 rules is converted, whatever the part's content type: left as
    // it is, its links would keep part names as targets and the next save would write a
    // version the current rules do not read. A current document is never converted, even in
    // a part of the V1 type, where a save through the current relationship may have put it.
    if (tree_->getVersion() != FileSystemSerializer::VERSION_1_VALUE) return;

    try {
        convertVersion1ToCurrentVersion();
    } catch (const std::exception& error) {
        throw CouldNotConvertFileSystemManifest(
            std::string("Error converting from V1 manifest to current format: ") + error.what());
    } catch (...) {
        throw CouldNotConvertFileSystemManifest("Unknown error converting from V1 manifest to current format.");
    }
    pendingV1Cleanup_ = true;
}

void FileSystemManager::convertVersion1ToCurrentVersion() {
    opc::model::Package& package = getPackage();
    const std::vector<FileSystemNode> leaves = tree_->getLeafNodes();

    // A part that a file, another link or a manifest also names is no link's own: deleting it
    // would lose that other user's data.
    std::map<opc::model::PartName, int> users;
    for (const FileSystemNode& node : getAllNodes(*tree_))
        if (node.getType() != FileSystemNodeType::Folder && opc::model::PartName::isValid(node.getContentName()))
            ++users[opc::model::PartName(node.getContentName())];
    std::set<opc::model::PartName> manifests{opc::model::PartName(getPartURI()), opc::model::PartName(getPartURIV1())};
    for (const std::u16string& type : {getRelationshipType(), getRelationshipTypeV1()})
        for (const opc::model::Relationship& relationship : package.getRelationshipsByType(type))
            if (opc::model::PartName::isValid(relationship.getTargetURI().toString()))
                manifests.insert(opc::model::PartName(relationship.getTargetURI()));

    // Every target is read and decoded before the first part is deleted, so that a failure
    // leaves the package as it was.
    std::vector<V1LinkTarget> links;
    const qf::i18n::codecvt_string_to_ustring converter("UTF-8", true);
    for (const FileSystemNode& leaf : leaves) {
        const FileSystemEntry entry = makeEntry(leaf);
        if (!entry.isLink()) continue;
        const opc::model::PartName partName(entry.getContentName());
        if (manifests.count(partName) != 0 || users[partName] > 1)
            throw CouldNotConvertFileSystemManifest("Link target part is used by another entry: " +
                                                    opc::toUDEString(entry.getPathName()));
        std::ostringstream bytes;
        opc::StreamHelper::copyStreamToStream(rewound(package.getPart(partName).getInputStream()), bytes);
        const std::string text = bytes.str();
        const std::u16string target = text.empty() ? std::u16string() : converter.convert(text.data(), text.size());
        if (target.empty())
            throw CouldNotConvertFileSystemManifest("Could not read link target for: " +
                                                    opc::toUDEString(entry.getPathName()));
        // A target that the current manifest cannot carry (such as "libfoo[1].so") is kept as
        // it is: the package can be listed and extracted, and only a save refuses it.
        links.push_back(V1LinkTarget{entry, partName, target});
    }

    for (const V1LinkTarget& link : links)
        tree_->replaceNode(FileSystemNode::makeLink(link.entry.getPathName(), link.target,
                                                    link.entry.getPermissions(), link.entry.getLastModifiedTime()));
    if (!package.isReadOnly()) {
        for (const V1LinkTarget& link : links) package.deletePart(link.partName);
        deletedV1LinkParts_ = !links.empty();
    }
    tree_->setVersionToCurrent();
}

void FileSystemManager::cleanupOldPartsAndRelationships() const {
    opc::model::Package& package = getPackage();
    const std::vector<opc::model::Relationship> relationships = package.getRelationshipsByType(getRelationshipTypeV1());
    if (relationships.empty() || package.isReadOnly()) return;
    const opc::model::Relationship& relationship = relationships.front();
    const opc::model::URI target = relationship.getTargetURI();
    // A part or relationship that is already gone is skipped, so that a retried clean-up
    // finishes what a failed one began.
    if (opc::model::PartName::isValid(target.toString()) && package.hasPart(opc::model::PartName(target)) &&
        !isCurrentManifestPart(package, opc::model::PartName(target)))
        package.deletePart(opc::model::PartName(target));
    if (package.hasRelationship(relationship.getID())) package.deleteRelationship(relationship.getID());
    markAsDirty();
}

void FileSystemManager::doSave() {
    // Before any part is made or emptied, so that a refused save leaves the package as it was.
    serializer_->checkLinkTargets(*tree_);
    const opc::model::Part part =
        getOrCreateManifestPart(getPackage(), getRelationshipType(), getPartURI(), getPartContentType());
    serializer_->save(*tree_, part.getOutputStream());
    if (saveV1Manifest_) doSaveV1();
}

void FileSystemManager::doSaveV1() {
    const opc::model::Part part =
        getOrCreateManifestPart(getPackage(), getRelationshipTypeV1(), getPartURIV1(), getPartContentTypeV1());
    serializer_->saveV1(*tree_, part.getOutputStream());
}

}  // namespace qxservices
}  // namespace opc
