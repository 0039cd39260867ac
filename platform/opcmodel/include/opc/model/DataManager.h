#pragma once

#include <opc/model/Export.h>

namespace opc {
namespace model {

class Package;

/// The base of a service that keeps its own data in a package: loaded lazily once through
/// doLoad, written through doSave when the package is saved after markAsDirty.
///
/// The manager registers with its package at construction and unregisters when destroyed;
/// the package must outlive it. The flag marks the manager dirty from the start.
class OPCMODEL_EXPORT DataManager {
public:
    DataManager(Package& package, bool initiallyDirty);
    virtual ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    /// Runs doLoad the first time; its exceptions pass on, and a failed load is tried again
    /// by the next call.
    void load() const;
    void markAsDirty() const;
    bool isDirty() const { return dirty_; }
    bool isLoaded() const { return loaded_; }
    Package& getPackage() const { return package_; }

protected:
    virtual void doLoad() = 0;
    virtual void doSave() = 0;

private:
    friend class Package;
    /// Called by Package::save: doSave when dirty, then clears the mark.
    void saveIfDirty();

    Package& package_;
    mutable bool loaded_ = false;
    mutable bool dirty_ = false;
};

}  // namespace model
}  // namespace opc
