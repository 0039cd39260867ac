#pragma once

#include <opc/model/ContentType.h>
#include <opc/model/DataManager.h>
#include <opc/model/Package.h>
#include <opc/model/URI.h>
#include <opc/qxservices/CoreProperties.h>
#include <opc/qxservices/Export.h>

#include <memory>
#include <string>

namespace opc {
namespace qxservices {

class CorePropertiesSerializer;
class CorePropertiesExtensionSerializer;

/// Keeps the core properties of one package: the extended ones in the core-properties part
/// and its extension part, each reached through a package relationship of its own type, and
/// the standard ones in the package's standard core-properties part.
///
/// The package must outlive the manager. Loading is lazy and runs once; a change given to
/// setCoreProperties is written when the package is saved. On the save that creates the
/// core-properties part a missing created time is set to the current time (in whole
/// seconds), and on the one that creates the extension part a missing KELDAR version to the
/// library's version; both stay in the kept value. A failure part way undoes nothing. One thread at a time.
class QXSERVICES_EXPORT CorePropertiesManager : public opc::model::DataManager {
public:
    /// Reads nothing yet. Throws opc::model::InvalidXMLSchema when the core serializer
    /// cannot compile its schema.
    explicit CorePropertiesManager(opc::model::Package& package);
    /// The same; the standard core-properties relationship, when this manager creates it,
    /// gets relationshipId (none when empty).
    CorePropertiesManager(opc::model::Package& package, const std::u16string& relationshipId);
    /// Saves nothing.
    ~CorePropertiesManager() override;

    /// A copy of the kept value, loaded first. Throws InvalidCoreProperties, with the
    /// message of the failure, when the package's properties cannot be read.
    CoreProperties getCoreProperties() const;
    /// Loads, when not loaded yet; throws as getCoreProperties.
    void load() const;
    /// Takes the whole value unchecked, without loading, and marks the manager dirty. If the
    /// first load comes later, the package's values replace the ones given here wherever
    /// the package holds them. Saving an incomplete value throws InvalidCoreProperties.
    void setCoreProperties(const CoreProperties& value);

    static std::u16string getRelationshipType();
    static std::u16string getExtensionRelationshipType();
    /// "/metadata/qxcoreProperties.xml"
    static opc::model::URI getPartURI();
    /// "application/vnd.quillex.package.coreProperties+xml"
    static opc::model::ContentType getPartContentType();
    /// "/metadata/qxcorePropertiesExtension.xml"
    static opc::model::URI getExtensionPartURI();
    /// "application/vnd.quillex.package.corePropertiesExtension+xml"
    static opc::model::ContentType getExtensionPartContentType();

protected:
    void doLoad() override;
    void doSave() override;

private:
    CoreProperties properties_;
    std::unique_ptr<CorePropertiesSerializer> serializer_;
    std::unique_ptr<CorePropertiesExtensionSerializer> extensionSerializer_;
    std::u16string customRelationshipId_;
};

}  // namespace qxservices
}  // namespace opc
