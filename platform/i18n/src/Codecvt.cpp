/*
 * Implements the three public converters as thin shells over the detail classes. Each constructor
 * settles its encoding names first and then picks an implementation, to which the later calls
 * forward. The two UTF-16 converters get theirs from makeConverter, told the direction, while the
 * byte-to-byte one may end up without any, which callers learn from direct().
 */
#include <qf/i18n/Codecvt.h>

#include <qf/i18n/QxLocale.h>

#include "Converter.h"

namespace qf {
namespace i18n {

namespace {

// Runs only during construction, so a later setDefaultEncoding does not change the name an
// existing converter was built with.
std::string resolveEncoding(const std::string& encoding) {
    return encoding.empty() ? QxLocale::global().getDefaultEncoding() : encoding;
}

}  // namespace

codecvt_string_to_ustring::codecvt_string_to_ustring(const std::string& encoding, bool tolerant)
    : impl_(detail::makeConverter(resolveEncoding(encoding), tolerant, detail::Direction::Decode)) {}

// Defined here, where Converter.h is included: the public header only forward-declares
// detail::Converter, and unique_ptr needs the complete type to delete it.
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

codecvt_string_to_string::codecvt_string_to_string(const std::string& from, const std::string& to)
    : from_(resolveEncoding(from)), to_(resolveEncoding(to)) {
    const detail::HandEncoding source = detail::handEncodingOf(from_);
    const detail::HandEncoding target = detail::handEncodingOf(to_);
    // Both sides must be hand-converted: "UTF-8" to "ISO-8859-1" gets a converter, whereas one
    // side of None leaves impl_ null without throwing here.
    if (source != detail::HandEncoding::None && target != detail::HandEncoding::None) {
        impl_ = std::make_unique<detail::DirectConverter>(source, target);
    }
}

codecvt_string_to_string::~codecvt_string_to_string() = default;

bool codecvt_string_to_string::direct() const { return impl_ != nullptr; }

bool codecvt_string_to_string::preservesBytes() const { return impl().preservesBytes(); }

std::size_t codecvt_string_to_string::length(const char* begin, std::size_t count) const {
    return impl().length(begin, count);
}

std::size_t codecvt_string_to_string::convert(char* out, std::size_t outSize, const char* begin,
                                              std::size_t count) const {
    return impl().convert(out, outSize, begin, count);
}

// preservesBytes, length and convert all reach impl_ through this check, so a null pointer is
// never dereferenced. The message shows resolved names, even where the caller passed an empty one.
const detail::DirectConverter& codecvt_string_to_string::impl() const {
    if (!impl_) throw CvtExceptionBase("No direct conversion from " + from_ + " to " + to_);
    return *impl_;
}

}  // namespace i18n
}  // namespace qf
