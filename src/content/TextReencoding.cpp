#include "content/TextReencoding.h"

#include <qf/i18n/Codecvt.h>
#include <qf/i18n/CvtExceptions.h>

namespace opc {
namespace qxservices {
namespace detail {

namespace {

std::u16string decode(const std::string& encoding, bool tolerant, const opc::ByteArray& in) {
    const qf::i18n::codecvt_string_to_ustring converter(encoding, tolerant);
    if (in.empty()) {
        return std::u16string();
    }
    return converter.convert(reinterpret_cast<const char*>(in.data()), in.size());
}

void encode(const std::string& encoding, bool tolerant, const std::u16string& text, opc::ByteArray& out) {
    const qf::i18n::codecvt_ustring_to_string converter(encoding, tolerant);
    const std::size_t count = text.empty() ? 0 : converter.length(text.data(), text.size());
    out.resize(count);
    if (!text.empty() && !out.empty()) {
        out.resize(converter.convert(reinterpret_cast<char*>(out.data()), out.size(), text.data(), text.size()));
    }
}

}  // namespace

bool reencodeText(const std::string& from, const std::string& to, const opc::ByteArray& in, opc::ByteArray& out) {
    std::u16string text;
    try {
        text = decode(from, false, in);
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        // Thrown from inside the handler, the tolerant attempt's exceptions pass on.
        text = decode(from, true, in);
    } catch (...) {
        return false;
    }

    try {
        encode(to, false, text, out);
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        encode(to, true, text, out);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
