#include <opc/model/DataManager.h>

#include <opc/model/Package.h>

namespace opc {
namespace model {

DataManager::DataManager(Package& package, bool initiallyDirty) : package_(package), dirty_(initiallyDirty) {
    package_.registerDataManager(*this);
}

DataManager::~DataManager() { package_.unregisterDataManager(*this); }

void DataManager::load() const {
    if (loaded_) return;
    // Loading fills the manager's own state; the const queries that call it stay const to
    // their callers.
    const_cast<DataManager*>(this)->doLoad();
    loaded_ = true;
}

void DataManager::markAsDirty() const { dirty_ = true; }

void DataManager::saveIfDirty() {
    if (!dirty_) return;
    doSave();
    dirty_ = false;
}

}  // namespace model
}  // namespace opc
