#pragma once

#include <opc/Exception.h>
#include <opc/model/Export.h>

#include <string>

namespace opc {
namespace model {

#define OPCMODEL_DECLARE_EXCEPTION(Name)                                                                 \
    class OPCMODEL_EXPORT Name : public opc::Exception {                                                 \
    public:                                                                                              \
        explicit Name(const std::string& message,                                                        \
                      boost::system::error_code errorCode = boost::system::error_code(                   \
                          0, boost::system::system_category()));                                         \
        ~Name() override;                                                                                \
    }

/// An XML document that is not well-formed or does not validate, or a writer failure.
OPCMODEL_DECLARE_EXCEPTION(InvalidXMLDocument);
/// An XML schema that cannot be compiled.
OPCMODEL_DECLARE_EXCEPTION(InvalidXMLSchema);
/// A part whose content cannot be read as what it should hold.
OPCMODEL_DECLARE_EXCEPTION(InvalidPartContent);
/// A text that is no valid part name.
OPCMODEL_DECLARE_EXCEPTION(InvalidPartName);
/// A text that is no valid media type.
OPCMODEL_DECLARE_EXCEPTION(InvalidContentType);
/// A file that is no readable OPC package (not a ZIP, truncated, bad entry names, bad
/// [Content_Types].xml or relationships, CRC or size mismatch on reading).
OPCMODEL_DECLARE_EXCEPTION(InvalidPackage);
/// getPart or deletePart of a part that the package does not hold.
OPCMODEL_DECLARE_EXCEPTION(PartNotFound);
/// createPart of a name equivalent to an existing part.
OPCMODEL_DECLARE_EXCEPTION(PartAlreadyExists);
/// deleteRelationship of an id that the source does not hold.
OPCMODEL_DECLARE_EXCEPTION(RelationshipNotFound);
/// A change or save of a package opened read-only.
OPCMODEL_DECLARE_EXCEPTION(PackageIsReadOnly);
/// A failure of the disk while reading or writing a package (carries the OS error).
OPCMODEL_DECLARE_EXCEPTION(PackageIOError);

#undef OPCMODEL_DECLARE_EXCEPTION

}  // namespace model
}  // namespace opc
