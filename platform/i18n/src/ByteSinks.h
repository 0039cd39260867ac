#pragma once

#include "Converter.h"

#include <cstddef>
#include <cstring>

namespace qf {
namespace i18n {
namespace detail {

// Sinks for a converter's one encoding loop, so that measuring and writing cannot disagree.

class ByteCounter {
public:
    template <std::size_t N>
    void put(const unsigned char (&)[N]) { size_ += N; }
    void putNarrowed(const char16_t*, std::size_t n) { size_ += n; }
    void putRun(const unsigned char*, std::size_t n) { size_ += n; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

/// Writes into a caller's buffer; throws (not CvtInvalidCharacter) rather than pass its end.
class ByteWriter {
public:
    ByteWriter(char* out, std::size_t outSize) : out_(out), outSize_(outSize) {}

    template <std::size_t N>
    void put(const unsigned char (&bytes)[N]) {
        if (outSize_ - size_ < N) throwOutputTooSmall(outSize_);
        std::memcpy(out_ + size_, bytes, N);
        size_ += N;
    }

    /// Writes each of n code units, all below U+0100, as one byte.
    void putNarrowed(const char16_t* units, std::size_t n) {
        if (outSize_ - size_ < n) throwOutputTooSmall(outSize_);
        char* const out = out_ + size_;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(units[i]);
        size_ += n;
    }

    /// Writes n bytes as they are.
    void putRun(const unsigned char* bytes, std::size_t n) {
        if (outSize_ - size_ < n) throwOutputTooSmall(outSize_);
        std::memcpy(out_ + size_, bytes, n);
        size_ += n;
    }

    std::size_t size() const { return size_; }

private:
    char* out_;
    std::size_t outSize_;
    std::size_t size_ = 0;
};

/// The length and encode operations of a converter whose one encoding loop is
/// `template <class Sink> void encodeInto(Sink&, const char16_t*, std::size_t) const` of
/// Derived, run once with a ByteCounter and once with a ByteWriter.
template <class Derived>
class SinkEncodingConverter : public Converter {
public:
    using Converter::Converter;

    std::size_t length(const char16_t* begin, std::size_t count) final {
        ByteCounter counter;
        derived().encodeInto(counter, begin, count);
        return counter.size();
    }

    std::size_t encode(char* out, std::size_t outSize, const char16_t* begin, std::size_t count) final {
        ByteWriter writer(out, outSize);
        derived().encodeInto(writer, begin, count);
        return writer.size();
    }

private:
    const Derived& derived() const { return static_cast<const Derived&>(*this); }
};

}  // namespace detail
}  // namespace i18n
}  // namespace qf
