#include <qf/i18n/Utf8.h>

#include "Converter.h"
#include "Utf8Sequence.h"

namespace qf {
namespace i18n {

Utf8Scan scanUtf8(const std::uint8_t* data, std::size_t count) {
    const unsigned char* p = data;
    const unsigned char* const end = data + count;
    while (p < end) {
        if (*p < 0x80) {
            p = detail::skipAscii(p, end);
            continue;
        }
        const detail::Utf8Sequence sequence = detail::decodeUtf8Sequence(p, end);
        if (sequence.status != detail::Utf8Sequence::Status::Whole)
            return {static_cast<std::size_t>(p - data), sequence.status == detail::Utf8Sequence::Status::IllFormed};
        p += sequence.length;
    }
    return {count, false};
}

bool isUtf8Encoding(const std::string& name) { return detail::handEncodingOf(name) == detail::HandEncoding::Utf8; }

}  // namespace i18n
}  // namespace qf
