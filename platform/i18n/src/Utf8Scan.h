#pragma once

#include <qf/i18n/Utf8.h>

#include <cstddef>
#include <cstdint>

namespace qf {
namespace i18n {
namespace detail {

/// The check one character at a time: the whole check on targets without vector code, and
/// what the vector checks use for the tail and to find the exact place of an error.
Utf8Scan scanUtf8Scalar(const std::uint8_t* data, std::size_t count);

/// The vector instruction sets that the check can use.
enum class Utf8SimdLevel { None, Ssse3, Avx2 };

/// Whether this processor runs the level (None always).
bool supportsUtf8SimdLevel(Utf8SimdLevel level);

/// The fastest level this processor runs; None off x86-64.
Utf8SimdLevel bestUtf8SimdLevel();

/// scanUtf8 with the level's code, which the processor must support. Gives the scalar
/// check's answer for every input.
Utf8Scan scanUtf8At(Utf8SimdLevel level, const std::uint8_t* data, std::size_t count);

}  // namespace detail
}  // namespace i18n
}  // namespace qf
