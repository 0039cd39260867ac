#pragma once

#include <opc/Exception.h>
#include <opc/qxservices/Export.h>

#include <boost/system/error_code.hpp>

#include <string>

namespace opc {
namespace qxservices {

// Every exception of the library derives from opc::Exception and adds no field. Those that
// take the message alone carry error code 0 of the system category.

#define QXSERVICES_EXCEPTION_WITH_MESSAGE(Name)            \
    class QXSERVICES_EXPORT Name : public opc::Exception { \
    public:                                                \
        explicit Name(const std::string& message);         \
        ~Name() override;                                  \
    }

#define QXSERVICES_EXCEPTION_WITH_CODE(Name)                                          \
    class QXSERVICES_EXPORT Name : public opc::Exception {                            \
    public:                                                                           \
        Name(const std::string& message, boost::system::error_code errorCode);        \
        ~Name() override;                                                             \
    }

// Content sources and transforms.

/// A disk file that a FileContentSource cannot open.
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotOpenFile);
/// A transform that refuses the content type of its source.
QXSERVICES_EXCEPTION_WITH_MESSAGE(CouldNotTransformContentType);
/// A transform that fails on the content of its source.
QXSERVICES_EXCEPTION_WITH_MESSAGE(CouldNotTransformContentData);

// Package file system.

QXSERVICES_EXCEPTION_WITH_MESSAGE(FileSystemEntryAlreadyExists);
QXSERVICES_EXCEPTION_WITH_MESSAGE(FileSystemEntryNotFound);
QXSERVICES_EXCEPTION_WITH_MESSAGE(FileSystemEntryHasNoParent);
QXSERVICES_EXCEPTION_WITH_MESSAGE(FileSystemEntryMustBeFile);
QXSERVICES_EXCEPTION_WITH_MESSAGE(FileSystemEntryMustBeLink);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotGetPermissions);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotGetLastModifiedTime);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotSetPermissions);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotSetLastModifiedTime);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotCreateFile);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotCreateLink);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotCreateFolder);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotCreateDestinationRoot);
QXSERVICES_EXCEPTION_WITH_CODE(CouldNotCreateDestinationParent);
QXSERVICES_EXCEPTION_WITH_MESSAGE(CouldNotConvertFileSystemManifest);

// Core properties.

/// A core-property value that its setter refuses.
QXSERVICES_EXCEPTION_WITH_MESSAGE(InvalidCorePropertyValue);
/// Core properties that cannot be loaded, or are incomplete when saved.
QXSERVICES_EXCEPTION_WITH_MESSAGE(InvalidCoreProperties);

#undef QXSERVICES_EXCEPTION_WITH_MESSAGE
#undef QXSERVICES_EXCEPTION_WITH_CODE

}  // namespace qxservices
}  // namespace opc
