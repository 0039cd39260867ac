#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qf {
namespace i18n {
namespace detail {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

/// The index of the first byte in memory order whose high bit is set in a word loaded from
/// memory; highBits holds only high bits and is not zero.
inline unsigned firstHighByte(std::uint64_t highBits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<unsigned>(__builtin_clzll(highBits)) / 8;
#else
    return static_cast<unsigned>(__builtin_ctzll(highBits)) / 8;
#endif
}

/// The first byte at or after p that is not ASCII, or end. Long runs go 16 or 8 bytes at a
/// time, and the block that holds a non-ASCII byte gives its place without a byte loop:
/// text with a letter beyond ASCII every few words ends most blocks early.
inline const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(block));
        if (mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t high = word & kHighBits;
        if (high != 0) return p + firstHighByte(high);
        p += 8;
    }
    while (p < end && *p < 0x80) ++p;
    return p;
}

/// One UTF-8 sequence whose lead byte is not ASCII, by the strict decoder's rules: no
/// overlong forms, no surrogates, nothing above U+10FFFF.
struct Utf8Sequence {
    enum class Status { Whole, IllFormed, Truncated };
    Status status;
    /// Whole: the sequence's bytes. Otherwise the bytes of its longest start that could still
    /// have begun a character (at least 1), which a tolerant decoder replaces as one.
    std::size_t length;
    char32_t code;  // Whole only
};

inline Utf8Sequence decodeUtf8Sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = *p;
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
        return {Utf8Sequence::Status::IllFormed, 1, 0};
    }
    for (std::size_t got = 1; got <= need; ++got) {
        if (p + got == end) return {Utf8Sequence::Status::Truncated, got, 0};
        const unsigned next = p[got];
        if (next < low || next > high) return {Utf8Sequence::Status::IllFormed, got, 0};
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (next & 0x3F);
    }
    return {Utf8Sequence::Status::Whole, need + 1, code};
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
