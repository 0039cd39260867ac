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
    void put(const unsigned char*, std::size_t n) { size_ += n; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

/// Writes into a caller's buffer; throws (not CvtInvalidCharacter) rather than pass its end.
class ByteWriter {
public:
    ByteWriter(char* out, std::size_t outSize) : out_(out), outSize_(outSize) {}
    void put(const unsigned char* bytes, std::size_t n) {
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

}  // namespace detail
}  // namespace i18n
}  // namespace qf
