/*
 * Converts between UTF-8 and UTF-16 in both directions. Decoding copies ASCII runs directly and
 * leaves each other sequence to decodeUtf8Sequence, whose status and length decide what is written
 * and how far to advance. Encoding picks the byte form by the size of the code unit, joins
 * surrogate pairs, and writes through a sink. In both directions the tolerant flag chooses between
 * a replacement and a throw helper, which is given the position of the fault.
 */
#include "ByteSinks.h"
#include "Converter.h"
#include "Utf8Sequence.h"

#include <cstdint>
#include <cstring>

namespace qf {
namespace i18n {
namespace detail {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

/// UTF-8 by hand. Decoding replaces each maximal subpart of an ill-formed sequence (the
/// longest prefix of a well-formed sequence, or else one byte) by one U+FFFD, the practice
/// that Unicode recommends; encoding replaces a lone surrogate by "?".
class Utf8Converter final : public SinkEncodingConverter<Utf8Converter> {
public:
    using SinkEncodingConverter::SinkEncodingConverter;

    std::u16string decode(const char* begin, std::size_t count) override {
        // A UTF-8 byte never yields more than one UTF-16 code unit, nor does a replacement.
        std::u16string text(count, u'\0');
        // Writes through out are unchecked and rely on the buffer holding count units. A four-byte
        // sequence, the only kind that writes two units, still stays within that.
        char16_t* out = &text[0];
        const unsigned char* const first = reinterpret_cast<const unsigned char*>(begin);
        const unsigned char* p = first;
        const unsigned char* const end = first + count;
        while (p < end) {
            if (*p < 0x80) {
                const unsigned char* const ascii = skipAscii(p, end);
                while (p < ascii) *out++ = *p++;
                continue;
            }
            const Utf8Sequence sequence = decodeUtf8Sequence(p, end);
            if (sequence.status != Utf8Sequence::Status::Whole) {
                if (!tolerant()) {
                    // Input that ends inside a character is reported apart from bytes that can
                    // never be valid.
                    if (sequence.status == Utf8Sequence::Status::Truncated) throwTruncatedInput(encoding(), p - first);
                    throwInvalidInput(encoding(), p - first);
                }
                *out++ = kReplacement;
            } else if (sequence.code >= 0x10000) {
                // U+1F600 leaves 0xF600 here, whose top ten bits 0x3D give D83D and low ten bits
                // 0x200 give DE00.
                const char32_t code = sequence.code - 0x10000;
                *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
                *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            } else {
                *out++ = static_cast<char16_t>(sequence.code);
            }
            // Also skips a faulty sequence, whose length is at least 1, so the loop always
            // advances. E2 82 41 gives one U+FFFD for the first two bytes, and 41 is then read as
            // "A".
            p += sequence.length;
        }
        // Drops the unused tail: E2 82 AC reserved three units but filled one.
        text.resize(out - text.data());
        return text;
    }

private:
    friend class SinkEncodingConverter<Utf8Converter>;

    template <class Sink>
    void encodeInto(Sink& sink, const char16_t* s, std::size_t count) const {
        std::size_t i = 0;
        while (i < count) {
            const char16_t u = s[i];
            if (u < 0x80) {
                std::size_t end = i + 1;
                while (end < count && s[end] < 0x80) ++end;
                sink.putNarrowed(s + i, end - i);
                i = end;
            } else if (u < 0x800) {
                // U+00E9 becomes C3 A9.
                const unsigned char bytes[] = {static_cast<unsigned char>(0xC0 | (u >> 6)),
                                               static_cast<unsigned char>(0x80 | (u & 0x3F))};
                sink.put(bytes);
                ++i;
            } else if (!isSurrogate(u)) {
                // Surrogates must be kept out of this branch, since the three-byte form would turn
                // them into bytes that the decoder rejects. U+20AC becomes E2 82 AC.
                const unsigned char bytes[] = {static_cast<unsigned char>(0xE0 | (u >> 12)),
                                               static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | (u & 0x3F))};
                sink.put(bytes);
                ++i;
            } else if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(s[i + 1])) {
                // Undoes the split made in decode: D83D DE00 gives U+1F600, written as F0 9F 98
                // 80.
                const char32_t code = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                const unsigned char bytes[] = {static_cast<unsigned char>(0xF0 | (code >> 18)),
                                               static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | (code & 0x3F))};
                sink.put(bytes);
                i += 2;
            } else {
                // Reached by a low surrogate with no high one before it, or a high one not
                // followed by a low one, including at the end of the text. Only one unit is
                // consumed, so the next is judged by itself.
                if (!tolerant()) throwLoneSurrogate(u, i);
                const unsigned char bytes[] = {'?'};
                sink.put(bytes);
                ++i;
            }
        }
    }
};

}  // namespace

std::unique_ptr<Converter> makeUtf8Converter(const std::string& encoding, bool tolerant) {
    return std::make_unique<Utf8Converter>(encoding, tolerant);
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
