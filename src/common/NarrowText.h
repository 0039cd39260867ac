#pragma once

#include <cstddef>

namespace opc {
namespace qxservices {
namespace detail {

// Schemas are 8-bit texts, namespaces UTF-16 ones, and both are built from the one UTF-16
// base URI macro. A constant expression narrows the UTF-16 literal, so the 8-bit texts are
// constant-initialised and readable from any static initialiser.
template <std::size_t N>
struct NarrowText {
    char text[N];
};

template <std::size_t N>
constexpr NarrowText<N> narrow(const char16_t (&wide)[N]) {
    NarrowText<N> result{};
    for (std::size_t i = 0; i < N; ++i) {
        // Not a constant expression, so a character outside ASCII stops the build.
        if (wide[i] > 0x7F) throw "schema text must be ASCII";
        result.text[i] = static_cast<char>(wide[i]);
    }
    return result;
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
