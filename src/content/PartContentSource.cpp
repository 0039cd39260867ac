#include <opc/qxservices/PartContentSource.h>

namespace opc {
namespace qxservices {

PartContentSource::PartContentSource(const opc::model::Part& part)
    : contentType(part.getContentType()), stream(part.getInputStream()) {
    // A stream that a former reader left at its end would deliver nothing; one read part way
    // is the caller's business and stays where it is.
    if (stream.eof()) {
        stream.clear();
        stream.reset();
    }
}

PartContentSource::~PartContentSource() = default;

opc::model::ContentType PartContentSource::getContentType() { return contentType; }

opc::InputStream& PartContentSource::getInputStream() { return stream; }

}  // namespace qxservices
}  // namespace opc
