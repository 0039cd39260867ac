/*
 * Gives the model's exception types their constructors and destructors, each constructor only
 * passing its message and error code on to opc::Exception.
 */
#include <opc/model/Exceptions.h>

namespace opc {
namespace model {

// The defaulted destructor ends without a semicolon, so each use supplies it.
#define OPCMODEL_DEFINE_EXCEPTION(Name)                                                               \
    Name::Name(const std::string& message, boost::system::error_code errorCode)                       \
        : opc::Exception(message, errorCode) {}                                                       \
    Name::~Name() = default

// A new type needs its class declared in the header and a line here, or code that throws it won't
// link.
OPCMODEL_DEFINE_EXCEPTION(InvalidXMLDocument);
OPCMODEL_DEFINE_EXCEPTION(InvalidXMLSchema);
OPCMODEL_DEFINE_EXCEPTION(InvalidPartContent);
OPCMODEL_DEFINE_EXCEPTION(InvalidPartName);
OPCMODEL_DEFINE_EXCEPTION(InvalidContentType);
OPCMODEL_DEFINE_EXCEPTION(InvalidPackage);
OPCMODEL_DEFINE_EXCEPTION(PartNotFound);
OPCMODEL_DEFINE_EXCEPTION(PartAlreadyExists);
OPCMODEL_DEFINE_EXCEPTION(RelationshipNotFound);
OPCMODEL_DEFINE_EXCEPTION(PackageIsReadOnly);
OPCMODEL_DEFINE_EXCEPTION(PackageIOError);

}  // namespace model
}  // namespace opc
