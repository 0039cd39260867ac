/*
 * Defines the constructors and destructors of the library's exceptions, which differ only in type
 * and in whether the thrower supplies an error code. Two macros produce the two shapes, and both
 * pass the message and a code straight to opc::Exception, so one handler for that base can read
 * either kind. A class has to be listed under the macro whose constructor matches its declaration.
 */
#include <opc/qxservices/Exceptions.h>

namespace opc {
namespace qxservices {

// Code 0 of the system category stands in where the thrower has no code to give. The destructor
// line ends without a semicolon, so each use of the macro has to supply it.
#define QXSERVICES_DEFINE_WITH_MESSAGE(Name)                                                  \
    Name::Name(const std::string& message)                                                    \
        : opc::Exception(message, boost::system::error_code(0, boost::system::system_category())) {} \
    Name::~Name() = default

#define QXSERVICES_DEFINE_WITH_CODE(Name)                                                               \
    Name::Name(const std::string& message, boost::system::error_code errorCode)                         \
        : opc::Exception(message, errorCode) {}                                                         \
    Name::~Name() = default

QXSERVICES_DEFINE_WITH_CODE(CouldNotOpenFile);
QXSERVICES_DEFINE_WITH_MESSAGE(CouldNotTransformContentType);
QXSERVICES_DEFINE_WITH_MESSAGE(CouldNotTransformContentData);

QXSERVICES_DEFINE_WITH_MESSAGE(FileSystemEntryAlreadyExists);
QXSERVICES_DEFINE_WITH_MESSAGE(FileSystemEntryNotFound);
QXSERVICES_DEFINE_WITH_MESSAGE(FileSystemEntryHasNoParent);
QXSERVICES_DEFINE_WITH_MESSAGE(FileSystemEntryMustBeFile);
QXSERVICES_DEFINE_WITH_MESSAGE(FileSystemEntryMustBeLink);
QXSERVICES_DEFINE_WITH_CODE(CouldNotGetPermissions);
QXSERVICES_DEFINE_WITH_CODE(CouldNotGetLastModifiedTime);
QXSERVICES_DEFINE_WITH_CODE(CouldNotSetPermissions);
QXSERVICES_DEFINE_WITH_CODE(CouldNotSetLastModifiedTime);
QXSERVICES_DEFINE_WITH_CODE(CouldNotCreateFile);
QXSERVICES_DEFINE_WITH_CODE(CouldNotCreateLink);
QXSERVICES_DEFINE_WITH_CODE(CouldNotCreateFolder);
QXSERVICES_DEFINE_WITH_CODE(CouldNotCreateDestinationRoot);
QXSERVICES_DEFINE_WITH_CODE(CouldNotCreateDestinationParent);
QXSERVICES_DEFINE_WITH_MESSAGE(CouldNotConvertFileSystemManifest);

QXSERVICES_DEFINE_WITH_MESSAGE(InvalidCorePropertyValue);
QXSERVICES_DEFINE_WITH_MESSAGE(InvalidCoreProperties);

}  // namespace qxservices
}  // namespace opc
