#pragma once

#include <opc/model/ContentType.h>
#include <opc/model/Export.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/model/Relationship.h>

#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {

class DataManager;

namespace detail {
class PackageImpl;
}

/// An OPC package (ECMA-376 Part 2) kept in a ZIP file on disk.
///
/// Parts are read lazily from the ZIP; new or rewritten content is spooled to temporary
/// files. save() writes a new file beside the old one and renames it over the old one, so a
/// failed save leaves the old package whole; temporary files that killed saves left beside it
/// are removed by the next save or opening for writing. Destroying a package saves nothing. A package is
/// used by one thread at a time. Failures throw opc::Exception-derived classes
/// (opc/model/Exceptions.h) whose message names the file or entry.
class OPCMODEL_EXPORT Package : public RelationshipSource {
public:
    /// A new, empty package that save() writes to path (native encoding).
    static std::unique_ptr<Package> create(const std::string& path);
    /// An existing package. A read-only package is never changed on disk and refuses changes.
    static std::unique_ptr<Package> open(const std::string& path, bool readOnly = false);

    ~Package() override;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    /// Runs doSave of every dirty data manager (clearing the mark), then writes the package
    /// to its path; from then on the package reads the file it wrote, whatever the path names
    /// later. Throws PackageIsReadOnly on a read-only package, PackageIOError with the
    /// system's error code when the disk fails; when only making the new name durable fails,
    /// the package is saved and bound to its new file already, and saving again is safe.
    void save();
    bool isReadOnly() const;
    const std::string& getPath() const;

    /// Throws PartNotFound when absent.
    Part getPart(const PartName& name);
    /// True also for parts created since opening; equivalent names match.
    bool hasPart(const PartName& name) const;
    /// Throws PartAlreadyExists for a name equivalent to an existing part, InvalidPartName for
    /// a relationships-part name.
    Part createPart(const PartName& name, const ContentType& contentType, const IPhysicalPartInfo& info);
    /// Deletes the part and its relationships part. Throws PartNotFound when absent.
    void deletePart(const PartName& name);
    /// Every part, ordered by name.
    std::vector<Part> getParts();

    std::vector<Relationship> getRelationships() const override;
    Relationship createInternalRelationship(const std::u16string& type, const URI& target,
                                            const std::u16string& id) override;
    Relationship createExternalRelationship(const std::u16string& type, const URI& target,
                                            const std::u16string& id) override;
    void deleteRelationship(const std::u16string& id) override;

    // Data managers register themselves; see DataManager.
    void registerDataManager(DataManager& manager);
    void unregisterDataManager(DataManager& manager);

    detail::PackageImpl& impl() { return *impl_; }

private:
    explicit Package(std::unique_ptr<detail::PackageImpl> impl);
    std::unique_ptr<detail::PackageImpl> impl_;
};

}  // namespace model
}  // namespace opc
