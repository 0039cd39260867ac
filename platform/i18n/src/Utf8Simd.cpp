#include "Utf8Scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QX_UTF8_SIMD 1
#include <immintrin.h>
#endif

namespace qf {
namespace i18n {
namespace detail {

#if QX_UTF8_SIMD
namespace {

// Blocks of 64 bytes are checked in vector registers, after the lookup-table method of
// Keiser and Lemire ("Validating UTF-8 in less than one instruction per byte"). Each byte
// and the one before it are classed by three table lookups, on the first byte's high and
// low nibble and on the second byte's high nibble; a pair is wrong where all three share a
// bit. What pairs cannot see (a third or fourth byte that should be a continuation, or a
// continuation too many) is matched against the bytes two and three places back.
//
// The vector code only says whether a block is clean. The exact answer (where, and whether
// ill-formed or cut short) always comes from the scalar check, run from the start of the
// last character begun before the first block that is not clean, or before the tail.
// Every block gets the whole check: a shortcut for blocks of ASCII only costs more than it
// saves in text where such blocks come and go unpredictably.
constexpr std::size_t kBlock = 64;

constexpr std::uint8_t kTooShort = 1 << 0;   // a lead or ASCII byte where a continuation must follow
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF and a continuation
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1 and a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

#define QX_BYTE1_HIGH                                                                                   \
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoContinuations, \
        kTwoContinuations, kTwoContinuations, kTwoContinuations, kTooShort | kOverlong2, kTooShort,    \
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4
#define QX_BYTE1_LOW                                                                                      \
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge, \
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,                           \
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,                           \
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,                           \
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,                           \
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,              \
        kCarry | kTooLarge | kTooLarge1000
#define QX_BYTE2_HIGH                                                                                     \
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,               \
        kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,              \
        kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,                               \
        kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,                               \
        kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, \
        kTooShort
inline char asChar(unsigned value) { return static_cast<char>(static_cast<unsigned char>(value)); }

// The start of the last character begun before p, from where the scalar check goes on: the
// bytes before it are known to be whole characters.
const std::uint8_t* lastCharacterStart(const std::uint8_t* data, const std::uint8_t* p) {
    for (std::ptrdiff_t back = 1; back <= 3 && back <= p - data; ++back) {
        if ((p[-back] & 0xC0) != 0x80) return p - back;
    }
    return p;
}

Utf8Scan finishScalar(const std::uint8_t* data, const std::uint8_t* from, std::size_t count) {
    const std::size_t done = static_cast<std::size_t>(from - data);
    const Utf8Scan rest = scanUtf8Scalar(from, count - done);
    return {done + rest.whole, rest.illFormed};
}

__attribute__((target("ssse3"))) inline __m128i errorsSsse3(__m128i input, __m128i previous) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    const __m128i byte1High = _mm_shuffle_epi8(_mm_setr_epi8(QX_BYTE1_HIGH), _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
    const __m128i byte1Low = _mm_shuffle_epi8(_mm_setr_epi8(QX_BYTE1_LOW), _mm_and_si128(prev1, nibble));
    const __m128i byte2High = _mm_shuffle_epi8(_mm_setr_epi8(QX_BYTE2_HIGH), _mm_and_si128(_mm_srli_epi16(input, 4), nibble));
    const __m128i pairs = _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);
    const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    // Only a byte of E0 or more two back, or F0 or more three back, keeps its high bit.
    const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(asChar(0xE0 - 0x80)));
    const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(asChar(0xF0 - 0x80)));
    const __m128i mustContinue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(asChar(0x80)));
    return _mm_xor_si128(mustContinue, pairs);
}

__attribute__((target("ssse3"))) Utf8Scan scanSsse3(const std::uint8_t* data, std::size_t count) {
    const std::uint8_t* p = data;
    const std::uint8_t* const blocksEnd = data + (count - count % kBlock);
    const __m128i zero = _mm_setzero_si128();
    __m128i previous = zero;
    for (; p != blocksEnd; p += kBlock) {
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i in3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i errors = _mm_or_si128(_mm_or_si128(errorsSsse3(in0, previous), errorsSsse3(in1, in0)),
                                            _mm_or_si128(errorsSsse3(in2, in1), errorsSsse3(in3, in2)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(errors, zero)) != 0xFFFF) break;
        previous = in3;
    }
    return finishScalar(data, lastCharacterStart(data, p), count);
}

__attribute__((target("avx2"))) inline __m256i errorsAvx2(__m256i input, __m256i previous) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // The last 16 bytes of previous and the first 16 of input: shifts across the two lanes.
    const __m256i across = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, across, 15);
    const __m256i byte1High = _mm256_shuffle_epi8(_mm256_setr_epi8(QX_BYTE1_HIGH, QX_BYTE1_HIGH),
                                                  _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i byte1Low =
        _mm256_shuffle_epi8(_mm256_setr_epi8(QX_BYTE1_LOW, QX_BYTE1_LOW), _mm256_and_si256(prev1, nibble));
    const __m256i byte2High = _mm256_shuffle_epi8(_mm256_setr_epi8(QX_BYTE2_HIGH, QX_BYTE2_HIGH),
                                                  _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i pairs = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
    const __m256i prev2 = _mm256_alignr_epi8(input, across, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, across, 13);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(asChar(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(asChar(0xF0 - 0x80)));
    const __m256i mustContinue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(asChar(0x80)));
    return _mm256_xor_si256(mustContinue, pairs);
}

__attribute__((target("avx2"))) Utf8Scan scanAvx2(const std::uint8_t* data, std::size_t count) {
    const std::uint8_t* p = data;
    const std::uint8_t* const blocksEnd = data + (count - count % kBlock);
    __m256i previous = _mm256_setzero_si256();
    for (; p != blocksEnd; p += kBlock) {
        const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i errors = _mm256_or_si256(errorsAvx2(in0, previous), errorsAvx2(in1, in0));
        if (!_mm256_testz_si256(errors, errors)) break;
        previous = in1;
    }
    return finishScalar(data, lastCharacterStart(data, p), count);
}

}  // namespace
#endif

bool supportsUtf8SimdLevel(Utf8SimdLevel level) {
#if QX_UTF8_SIMD
    __builtin_cpu_init();
    switch (level) {
        case Utf8SimdLevel::None:
            return true;
        case Utf8SimdLevel::Ssse3:
            return __builtin_cpu_supports("ssse3");
        case Utf8SimdLevel::Avx2:
            return __builtin_cpu_supports("avx2");
    }
    return false;
#else
    return level == Utf8SimdLevel::None;
#endif
}

Utf8SimdLevel bestUtf8SimdLevel() {
    for (const Utf8SimdLevel level : {Utf8SimdLevel::Avx2, Utf8SimdLevel::Ssse3}) {
        if (supportsUtf8SimdLevel(level)) return level;
    }
    return Utf8SimdLevel::None;
}

Utf8Scan scanUtf8At(Utf8SimdLevel level, const std::uint8_t* data, std::size_t count) {
#if QX_UTF8_SIMD
    switch (level) {
        case Utf8SimdLevel::Avx2:
            return scanAvx2(data, count);
        case Utf8SimdLevel::Ssse3:
            return scanSsse3(data, count);
        case Utf8SimdLevel::None:
            break;
    }
#else
    (void)level;
#endif
    return scanUtf8Scalar(data, count);
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
