#pragma once

#include <opc/model/CoreProperties.h>
#include <opc/model/Export.h>

#include <string>

namespace opc {
namespace model {

class Package;

/// Reads and writes the package's standard core-properties part (Dublin Core and the OPC
/// core-properties namespace, W3CDTF times), reached through the standard relationship type
/// "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties".
class OPCMODEL_EXPORT PackageHelper {
public:
    /// The package's standard core properties; all absent when it has no such part.
    /// Throws InvalidPartContent for a malformed part.
    static CoreProperties getCoreProperties(Package& package);
    /// Writes the properties into the existing core-properties part, or creates
    /// "/docProps/core.xml" and its package relationship (with a fresh id).
    static void createOrUpdateCoreProperties(Package& package, const CoreProperties& properties);
    /// The same; a relationship created here gets relationshipId.
    static void createOrUpdateCorePropertiesWithCustomRelationshipID(Package& package,
                                                                     const CoreProperties& properties,
                                                                     const std::u16string& relationshipId);

    static const std::u16string& getCorePropertiesRelationshipType();
    static const std::u16string& getCorePropertiesContentType();
};

}  // namespace model
}  // namespace opc
