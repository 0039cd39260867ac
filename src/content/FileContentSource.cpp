#include <opc/Text.h>
#include <opc/qxservices/ContentTypes.h>
#include <opc/qxservices/FileContentSource.h>
#include <opc/qxservices/StreamContentSource.h>

#include "content/OpenedFileSource.h"

#include <ios>

namespace opc {
namespace qxservices {

namespace {

const unsigned int binaryInputMode = std::ios_base::in | std::ios_base::binary;

opc::model::ContentType lookupOrDefault(opc::FileSystemOps& ops, const std::u16string& path) {
    return lookupContentType(ops, path, getKELDARDefaultContentType());
}

}  // namespace

FileContentSource::FileContentSource(const std::u16string& path) {
    opc::LocalFileSystemOps ops;
    init(path, lookupOrDefault(ops, path), ops);
}

FileContentSource::FileContentSource(const std::u16string& path, const opc::model::ContentType& contentType) {
    opc::LocalFileSystemOps ops;
    init(path, contentType, ops);
}

FileContentSource::FileContentSource(const std::u16string& path, opc::FileSystemOps& ops) {
    init(path, lookupOrDefault(ops, path), ops);
}

FileContentSource::FileContentSource(const std::u16string& path, const opc::model::ContentType& contentType,
                                     opc::FileSystemOps& ops) {
    init(path, contentType, ops);
}

FileContentSource::~FileContentSource() = default;

void FileContentSource::init(const std::u16string& path, const opc::model::ContentType& contentType,
                             opc::FileSystemOps& ops) {
    boost::system::error_code ec(0, boost::system::system_category());
    fileStream = ops.createInputStream(path, binaryInputMode, ec);
    // An accessor that reports success without a stream would leave nothing to read from.
    if (ec.value() != 0 || !fileStream) detail::throwCouldNotOpenFile(path);
    streamSource = std::make_unique<StreamContentSource>(*fileStream, contentType);
}

opc::model::ContentType FileContentSource::getContentType() { return streamSource->getContentType(); }

opc::InputStream& FileContentSource::getInputStream() { return streamSource->getInputStream(); }

namespace detail {

void throwCouldNotOpenFile(const std::u16string& path) {
    throw CouldNotOpenFile("Could not open file: " + opc::toUDEString(path),
                           boost::system::error_code(0, boost::system::system_category()));
}

OpenedFileSource::OpenedFileSource(const std::u16string& path, opc::LocalFileSystemOps& ops) {
    const opc::model::ContentType contentType = lookupOrDefault(ops, path);
    boost::system::error_code ec(0, boost::system::system_category());
    fileStream_ = ops.openWithAttributes(path, ec, attributes_);
    if (ec.value() != 0 || !fileStream_) throwCouldNotOpenFile(path);
    streamSource_ = std::make_unique<StreamContentSource>(*fileStream_, contentType);
}

OpenedFileSource::~OpenedFileSource() = default;

opc::model::ContentType OpenedFileSource::getContentType() { return streamSource_->getContentType(); }

opc::InputStream& OpenedFileSource::getInputStream() { return streamSource_->getInputStream(); }

}  // namespace detail

}  // namespace qxservices
}  // namespace opc
