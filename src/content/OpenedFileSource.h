#pragma once

#include <opc/FileSystemOps.h>
#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/IContentSource.h>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <istream>
#include <memory>
#include <string>

namespace opc {
namespace qxservices {
namespace detail {

/// Throws CouldNotOpenFile as a file source does when its accessor cannot open path.
[[noreturn]] void throwCouldNotOpenFile(const std::u16string& path);

/// A disk file opened through the library's own local accessor, and its attributes from the
/// stat of the opened file: what FileContentSource(path, ops) and then ops.getAttributes(path)
/// give, with the path converted and looked up once. Throws as FileContentSource does. The
/// accessor is used during construction only.
class OpenedFileSource : public IContentSource, private boost::noncopyable {
public:
    OpenedFileSource(const std::u16string& path, opc::LocalFileSystemOps& ops);
    ~OpenedFileSource() override;

    opc::model::ContentType getContentType() override;
    opc::InputStream& getInputStream() override;
    const opc::LocalFileSystemOps::Attributes& getAttributes() const { return attributes_; }

private:
    opc::LocalFileSystemOps::Attributes attributes_;
    // Declared in this order so that the adaptor goes before the stream it reads.
    boost::shared_ptr<std::istream> fileStream_;
    std::unique_ptr<IContentSource> streamSource_;
};

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
