/*
 * Presents a caller's std::istream as a content source: one adaptor, made at construction, serves
 * repeated getInputStream calls, so a later caller continues where the earlier one stopped.
 */
#include <opc/StreamAdaptors.h>
#include <opc/qxservices/StreamContentSource.h>

namespace opc {
namespace qxservices {

StreamContentSource::StreamContentSource(std::istream& in, const opc::model::ContentType& contentType)
    : contentType(contentType), stream(std::make_unique<opc::StdIStreamAdaptor>(in)) {}

StreamContentSource::~StreamContentSource() = default;

opc::model::ContentType StreamContentSource::getContentType() { return contentType; }

opc::InputStream& StreamContentSource::getInputStream() { return *stream; }

}  // namespace qxservices
}  // namespace opc
