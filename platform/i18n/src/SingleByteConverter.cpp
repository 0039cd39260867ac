/*
 * Converts between UTF-16 and encodings in which a byte's value is its code point, up to the limit
 * given at construction. Decoding writes one code unit per byte, while encoding passes runs within
 * the limit to a sink and handles what lies between them one character at a time. Both directions
 * share the tolerant flag: when it is off, the first character that does not fit goes to a throw
 * helper instead of being replaced.
 */
#include "ByteSinks.h"
#include "Converter.h"

namespace qf {
namespace i18n {
namespace detail {

namespace {

/// ISO-8859-1 (code units up to U+00FF) or US-ASCII (up to U+007F) by hand: each byte is
/// one character. Decoding replaces each byte above the range by U+FFFD; encoding replaces
/// each character outside it, or lone surrogate, by "?".
class SingleByteConverter final : public SinkEncodingConverter<SingleByteConverter> {
public:
    SingleByteConverter(const std::string& encoding, bool tolerant, char16_t maxCode)
        : SinkEncodingConverter(encoding, tolerant), maxCode_(maxCode) {}

    std::u16string decode(const char* begin, std::size_t count) override {
        std::u16string text(count, u'\0');
        // Read as unsigned, so that byte E9 becomes U+00E9 and is not sign-extended to U+FFE9.
        const unsigned char* const in = reinterpret_cast<const unsigned char*>(begin);
        char16_t* const out = &text[0];
        for (std::size_t i = 0; i < count; ++i) {
            const char16_t u = in[i];
            if (u > maxCode_) {
                if (!tolerant()) throwInvalidInput(encoding(), i);
                out[i] = 0xFFFD;
            } else {
                out[i] = u;
            }
        }
        return text;
    }

private:
    friend class SinkEncodingConverter<SingleByteConverter>;

    template <class Sink>
    void encodeInto(Sink& sink, const char16_t* s, std::size_t count) const {
        const unsigned char question[] = {'?'};
        std::size_t i = 0;
        while (i < count) {
            std::size_t end = i;
            while (end < count && s[end] <= maxCode_) ++end;
            // A run may be empty, when the text starts with an unencodable character or two of
            // them are adjacent.
            if (end > i) sink.putNarrowed(s + i, end - i);
            i = end;
            if (i == count) break;
            const char16_t u = s[i];
            // A surrogate pair is one character, so it yields one "?" and not two. For D83D DE00
            // the code reported is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(s[i + 1])) {
                if (!tolerant())
                    throwUnencodable(encoding(), 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
                i += 2;
            } else if (isSurrogate(u)) {
                if (!tolerant()) throwLoneSurrogate(u, i);
                ++i;
            } else {
                if (!tolerant()) throwUnencodable(encoding(), u);
                ++i;
            }
            sink.put(question);
        }
    }

    char16_t maxCode_;
};

}  // namespace

std::unique_ptr<Converter> makeSingleByteConverter(const std::string& encoding, bool tolerant, char16_t maxCode) {
    return std::make_unique<SingleByteConverter>(encoding, tolerant, maxCode);
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
