/*
 * Checks UTF-8 without converting it, through a portable scalar scan and an entry point that picks
 * the fastest level for this processor.
 */
#include <qf/i18n/Utf8.h>

#include "Converter.h"
#include "Utf8Scan.h"
#include "Utf8Sequence.h"

namespace qf {
namespace i18n {

namespace detail {

Utf8Scan scanUtf8Scalar(const std::uint8_t* data, std::size_t count) {
    const unsigned char* p = data;
    const unsigned char* const end = data + count;
    while (p < end) {
        if (*p < 0x80) {
            p = skipAscii(p, end);
            continue;
        }
        const Utf8Sequence sequence = decodeUtf8Sequence(p, end);
        // A character cut short by the end also stops the scan, but with illFormed false: "a" then
        // E2 82 gives {1, false}.
        if (sequence.status != Utf8Sequence::Status::Whole)
            return {static_cast<std::size_t>(p - data), sequence.status == Utf8Sequence::Status::IllFormed};
        p += sequence.length;
    }
    return {count, false};
}

}  // namespace detail

Utf8Scan scanUtf8(const std::uint8_t* data, std::size_t count) {
    // The processor is queried on the first call only; later calls reuse the level.
    static const detail::Utf8SimdLevel level = detail::bestUtf8SimdLevel();
    return detail::scanUtf8At(level, data, count);
}

bool isUtf8Encoding(const std::string& name) { return detail::handEncodingOf(name) == detail::HandEncoding::Utf8; }

}  // namespace i18n
}  // namespace qf
