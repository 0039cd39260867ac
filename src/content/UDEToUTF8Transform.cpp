/*
 * Re-encodes a text stream, taken as a whole, into UTF-8 and declares the new encoding in the
 * content type.
 */
#include "content/TextReencoding.h"

#include <opc/qxservices/ContentTypes.h>
#include <opc/qxservices/UDEToUTF8Transform.h>

namespace opc {
namespace qxservices {

UDEToUTF8Transform::UDEToUTF8Transform(std::unique_ptr<IContentSource> source)
    : TransformSource(std::move(source)) {}

UDEToUTF8Transform::~UDEToUTF8Transform() = default;

bool UDEToUTF8Transform::mustTransformEntireStream() { return true; }

bool UDEToUTF8Transform::transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) {
    out = in;
    // The type decides the parameter's name: "charset" if it equals getTextContentType(),
    // "encoding" for others. An out of another type thus never gains a "charset" here.
    out.addParameter(in == getTextContentType() ? u"charset" : u"encoding", u"utf-8");
    return true;
}

bool UDEToUTF8Transform::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    return detail::reencodeText(std::string(), "UTF-8", in, out);
}

}  // namespace qxservices
}  // namespace opc
