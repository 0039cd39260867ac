/*
 * Forwards the public package interface to one owned PackageImpl, which holds the state.
 * Relationships of the package itself are addressed by an empty source name, with the slash URI as
 * base when one is created or deleted. Saving has an order of its own: the writable check, then
 * the registered managers, then the implementation.
 */
#include <opc/model/Package.h>

#include "PackageImpl.h"

#include <opc/model/DataManager.h>

#include <algorithm>

namespace opc {
namespace model {

Package::Package(std::unique_ptr<detail::PackageImpl> impl) : impl_(std::move(impl)) {}

// Defaulted here, where PackageImpl.h is included, because unique_ptr needs the complete type to
// delete the implementation.
Package::~Package() = default;

std::unique_ptr<Package> Package::create(const std::string& path) {
    return std::unique_ptr<Package>(new Package(detail::PackageImpl::create(path)));
}

std::unique_ptr<Package> Package::open(const std::string& path, bool readOnly) {
    return std::unique_ptr<Package>(new Package(detail::PackageImpl::open(path, readOnly)));
}

void Package::save() {
    impl_->checkWritable();
    // A manager may go (or come) while another saves; only those still registered run.
    const std::vector<DataManager*> managers = impl_->dataManagers();
    for (DataManager* manager : managers) {
        // The list is fetched anew on each pass because saveIfDirty may change it. If managers A
        // and B are copied and A's save unregisters B, B is not found and its pointer, which may
        // dangle by then, is not followed. A manager registered during the loop is not in the
        // copy, so this save does not run it.
        const auto& current = impl_->dataManagers();
        if (std::find(current.begin(), current.end(), manager) != current.end()) manager->saveIfDirty();
    }
    // Comes last so that whatever the managers wrote into the package is there to be saved.
    impl_->save();
}

bool Package::isReadOnly() const { return impl_->isReadOnly(); }

const std::string& Package::getPath() const { return impl_->path(); }

Part Package::getPart(const PartName& name) { return Part(impl_->getPart(name)); }

bool Package::hasPart(const PartName& name) const { return impl_->findPart(name) != nullptr; }

Part Package::createPart(const PartName& name, const ContentType& contentType, const IPhysicalPartInfo& info) {
    return Part(impl_->createPart(name, contentType, info));
}

void Package::deletePart(const PartName& name) { impl_->deletePart(name); }

std::vector<Part> Package::getParts() {
    std::vector<Part> parts;
    for (auto& record : impl_->getParts()) parts.emplace_back(std::move(record));
    return parts;
}

std::vector<Relationship> Package::getRelationships() const { return impl_->getRelationships(std::u16string()); }

Relationship Package::createInternalRelationship(const std::u16string& type, const URI& target,
                                                 const std::u16string& id) {
    return impl_->createRelationship(std::u16string(), URI::getSlash(), type, target, id, TargetMode::Internal);
}

Relationship Package::createExternalRelationship(const std::u16string& type, const URI& target,
                                                 const std::u16string& id) {
    return impl_->createRelationship(std::u16string(), URI::getSlash(), type, target, id, TargetMode::External);
}

void Package::deleteRelationship(const std::u16string& id) {
    impl_->deleteRelationship(std::u16string(), URI::getSlash(), id);
}

void Package::registerDataManager(DataManager& manager) { impl_->registerDataManager(manager); }

void Package::unregisterDataManager(DataManager& manager) { impl_->unregisterDataManager(manager); }

}  // namespace model
}  // namespace opc
