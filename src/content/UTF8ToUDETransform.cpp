/*
 * Re-encodes a text stream, taken as a whole, out of UTF-8 and drops the content type parameter
 * that declared it. A type that does not declare UTF-8 is refused with false.
 */
#include "content/TextReencoding.h"

#include <opc/Text.h>
#include <opc/qxservices/UTF8ToUDETransform.h>

namespace opc {
namespace qxservices {

UTF8ToUDETransform::UTF8ToUDETransform(std::unique_ptr<IContentSource> source)
    : TransformSource(std::move(source)) {}

UTF8ToUDETransform::~UTF8ToUDETransform() = default;

bool UTF8ToUDETransform::mustTransformEntireStream() { return true; }

bool UTF8ToUDETransform::transformContentType(const opc::model::ContentType& in, opc::model::ContentType& out) {
    std::u16string name;
    if (in.hasParameter(u"encoding")) {
        name = u"encoding";
    } else if (in.hasParameter(u"charset")) {
        name = u"charset";
    } else {
        return false;
    }
    // The parameter taken decides alone: another "encoding" is refused whatever "charset" says.
    if (opc::caselessCompare(in.getParameterValue(name), u"utf-8") != 0) {
        return false;
    }
    // Written only after both checks, so a refused type leaves out unchanged.
    out = in;
    // Only the parameter that was checked goes: with encoding=utf-8 and a charset beside it, the
    // charset stays in out.
    out.removeParameter(name);
    return true;
}

bool UTF8ToUDETransform::transformData(const opc::ByteArray& in, opc::ByteArray& out) {
    return detail::reencodeText("UTF-8", std::string(), in, out);
}

}  // namespace qxservices
}  // namespace opc
