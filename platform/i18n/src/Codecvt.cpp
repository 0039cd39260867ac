#include <qf/i18n/Codecvt.h>

#include <qf/i18n/QxLocale.h>

#include "Converter.h"

namespace qf {
namespace i18n {

namespace {

std::string resolveEncoding(const std::string& encoding) {
    return encoding.empty() ? QxLocale::global().getDefaultEncoding() : encoding;
}

}  // namespace

codecvt_string_to_ustring::codecvt_string_to_ustring(const std::string& encoding, bool tolerant)
    : impl_(detail::makeConverter(resolveEncoding(encoding), tolerant, detail::Direction::Decode)) {}

codecvt_string_to_ustring::~codecvt_string_to_ustring() = default;

std::u16string codecvt_string_to_ustring::convert(const char* begin, std::size_t count) const {
    return impl_->decode(begin, count);
}

const std::string& codecvt_string_to_ustring::encoding() const {
    return impl_->encoding();
}

codecvt_ustring_to_string::codecvt_ustring_to_string(const std::string& encoding, bool tolerant)
    : impl_(detail::makeConverter(resolveEncoding(encoding), tolerant, detail::Direction::Encode)) {}

codecvt_ustring_to_string::~codecvt_ustring_to_string() = default;

std::size_t codecvt_ustring_to_string::length(const char16_t* begin, std::size_t count) const {
    return impl_->length(begin, count);
}

std::size_t codecvt_ustring_to_string::convert(char* out, std::size_t outSize, const char16_t* begin,
                                               std::size_t count) const {
    return impl_->encode(out, outSize, begin, count);
}

const std::string& codecvt_ustring_to_string::encoding() const {
    return impl_->encoding();
}

}  // namespace i18n
}  // namespace qf
