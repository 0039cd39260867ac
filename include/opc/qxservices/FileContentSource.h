#pragma once

#include <opc/FileSystemOps.h>
#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/IContentSource.h>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <istream>
#include <memory>
#include <string>

namespace opc {
namespace qxservices {

/// A file on disk, opened as raw bytes through a file-system accessor.
///
/// Without a given content type, the type comes from the file's extension
/// (lookupContentType, with getKELDARDefaultContentType() for an extension without a row);
/// a given type is used unchanged. The path is handed to the accessor as it is. The accessor
/// is used during construction only; the object keeps neither it nor the path. The file stays
/// open until the source is destroyed.
///
/// Throws CouldNotOpenFile ("Could not open file: " and the path in the user's default
/// encoding, error code 0 of the system category) when the accessor cannot open the file;
/// exceptions of the accessor, of the lookup and of the string conversion pass unchanged.
class QXSERVICES_EXPORT FileContentSource : public IContentSource, private boost::noncopyable {
public:
    /// Through a local accessor that lives while the constructor runs.
    explicit FileContentSource(const std::u16string& path);
    FileContentSource(const std::u16string& path, const opc::model::ContentType& contentType);
    /// Through ops, borrowed for the constructor only.
    FileContentSource(const std::u16string& path, opc::FileSystemOps& ops);
    FileContentSource(const std::u16string& path, const opc::model::ContentType& contentType,
                      opc::FileSystemOps& ops);
    ~FileContentSource() override;

    opc::model::ContentType getContentType() override;
    /// The stream that reads the file; the same object on every call.
    opc::InputStream& getInputStream() override;

private:
    void init(const std::u16string& path, const opc::model::ContentType& contentType, opc::FileSystemOps& ops);

    // Declared in this order so that the adaptor goes before the stream it reads.
    boost::shared_ptr<std::istream> fileStream;
    std::unique_ptr<IContentSource> streamSource;
};

}  // namespace qxservices
}  // namespace opc
