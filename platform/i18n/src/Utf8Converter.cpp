#include "ByteSinks.h"
#include "Converter.h"

#include <cstdint>
#include <cstring>

namespace qf {
namespace i18n {
namespace detail {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

/// UTF-8 by hand. Decoding replaces each maximal subpart of an ill-formed sequence (the
/// longest prefix of a well-formed sequence, or else one byte) by one U+FFFD, the practice
/// that Unicode recommends; encoding replaces a lone surrogate by "?".
class Utf8Converter final : public SinkEncodingConverter<Utf8Converter> {
public:
    using SinkEncodingConverter::SinkEncodingConverter;

    std::u16string decode(const char* begin, std::size_t count) override {
        // A UTF-8 byte never yields more than one UTF-16 code unit, nor does a replacement.
        std::u16string text(count, u'\0');
        char16_t* out = &text[0];
        const unsigned char* const first = reinterpret_cast<const unsigned char*>(begin);
        const unsigned char* p = first;
        const unsigned char* const end = first + count;
        while (p < end) {
            unsigned lead = *p;
            if (lead < 0x80) {
                while (end - p >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, p, 8);
                    if (word & kHighBits) break;
                    for (int i = 0; i < 8; ++i) out[i] = p[i];
                    out += 8;
                    p += 8;
                }
                while (p < end && *p < 0x80) *out++ = *p++;
                continue;
            }
            std::size_t need;
            unsigned low = 0x80, high = 0xBF;
            char32_t code;
            if (lead >= 0xC2 && lead <= 0xDF) {
                need = 1;
                code = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                need = 2;
                code = lead & 0x0F;
                if (lead == 0xE0) low = 0xA0;        // overlong
                else if (lead == 0xED) high = 0x9F;  // surrogates
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                need = 3;
                code = lead & 0x07;
                if (lead == 0xF0) low = 0x90;        // overlong
                else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
            } else {
                if (!tolerant()) throwInvalidInput(encoding(), p - first);
                *out++ = kReplacement;
                ++p;
                continue;
            }
            const unsigned char* q = p + 1;
            bool bad = false;
            for (std::size_t got = 0; got < need; ++got) {
                if (q == end) {
                    if (!tolerant()) throwTruncatedInput(encoding(), p - first);
                    bad = true;
                    break;
                }
                const unsigned next = *q;
                if (next < low || next > high) {
                    if (!tolerant()) throwInvalidInput(encoding(), p - first);
                    bad = true;
                    break;
                }
                low = 0x80;
                high = 0xBF;
                code = (code << 6) | (next & 0x3F);
                ++q;
            }
            p = q;
            if (bad) {
                *out++ = kReplacement;
            } else if (code >= 0x10000) {
                code -= 0x10000;
                *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
                *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            } else {
                *out++ = static_cast<char16_t>(code);
            }
        }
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
                const unsigned char bytes[] = {static_cast<unsigned char>(0xC0 | (u >> 6)),
                                               static_cast<unsigned char>(0x80 | (u & 0x3F))};
                sink.put(bytes);
                ++i;
            } else if (!isSurrogate(u)) {
                const unsigned char bytes[] = {static_cast<unsigned char>(0xE0 | (u >> 12)),
                                               static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | (u & 0x3F))};
                sink.put(bytes);
                ++i;
            } else if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(s[i + 1])) {
                const char32_t code = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                const unsigned char bytes[] = {static_cast<unsigned char>(0xF0 | (code >> 18)),
                                               static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)),
                                               static_cast<unsigned char>(0x80 | (code & 0x3F))};
                sink.put(bytes);
                i += 2;
            } else {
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
