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
    /// The package's standard core properties; all absent when it has no such part (also when
    /// the relationship names a part that is not there). Times may be any W3CDTF form.
    /// Throws InvalidPartContent for a malformed part, an invalid time or an external target.
    static CoreProperties getCoreProperties(Package& package);
    /// Replaces the content of the existing core-properties part, or creates
    /// "/docProps/core.xml" ("/docProps/coreN.xml" when another kind of part holds that name)
    /// and its package relationship (with a fresh id). Absent properties are not written;
    /// created and modified carry xsi:type="dcterms:W3CDTF"; times are written in UTC with
    /// their milliseconds as three digits when there are any (finer digits are cut). A value
    /// holding a character that XML 1.0 cannot carry throws InvalidPartContent before the
    /// package is changed; a relationship naming a part that holds no core properties throws
    /// InvalidPartContent and that part is left as it is.
    static void createOrUpdateCoreProperties(Package& package, const CoreProperties& properties);
    /// The same; a relationship created here gets relationshipId (an existing one keeps its
    /// id).
    static void createOrUpdateCorePropertiesWithCustomRelationshipID(Package& package,
                                                                     const CoreProperties& properties,
                                                                     const std::u16string& relationshipId);

    static const std::u16string& getCorePropertiesRelationshipType();
    static const std::u16string& getCorePropertiesContentType();
};

}  // namespace model
}  // namespace opc
