#include "ByteSinks.h"
#include "Converter.h"
#include "Utf8Sequence.h"

#include <qf/i18n/CvtExceptions.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace qf {
namespace i18n {
namespace detail {

namespace {

/// The UTF-8 form of a code point that is no surrogate, as the UTF-8 encoder writes it.
template <class Sink>
void putUtf8(Sink& sink, char32_t code) {
    if (code < 0x800) {
        const unsigned char bytes[] = {static_cast<unsigned char>(0xC0 | (code >> 6)),
                                       static_cast<unsigned char>(0x80 | (code & 0x3F))};
        sink.put(bytes);
    } else if (code < 0x10000) {
        const unsigned char bytes[] = {static_cast<unsigned char>(0xE0 | (code >> 12)),
                                       static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)),
                                       static_cast<unsigned char>(0x80 | (code & 0x3F))};
        sink.put(bytes);
    } else {
        const unsigned char bytes[] = {static_cast<unsigned char>(0xF0 | (code >> 18)),
                                       static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)),
                                       static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)),
                                       static_cast<unsigned char>(0x80 | (code & 0x3F))};
        sink.put(bytes);
    }
}

// ISO-8859-1 into UTF-8, the usual case of a user's 8-bit text, without the general loop:
// each byte below 0x80 is itself and each other one takes two bytes.
std::size_t latin1ToUtf8Length(const unsigned char* p, std::size_t count) {
    std::size_t high = 0;
    for (std::size_t i = 0; i < count; ++i) high += p[i] >> 7;
    return count + high;
}

/// Throws rather than write past outSize bytes.
std::size_t latin1ToUtf8(unsigned char* out, std::size_t outSize, const unsigned char* p, std::size_t count) {
    unsigned char* o = out;
    unsigned char* const outEnd = out + outSize;
    auto put = [&o](unsigned char b) {
        if (b < 0x80) {
            *o++ = b;
        } else {
            *o++ = static_cast<unsigned char>(0xC0 | (b >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (b & 0x3F));
        }
    };
    std::size_t i = 0;
    // Eight bytes at a time while even eight of two bytes each fit.
    while (count - i >= 8 && outEnd - o >= 16) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word & kHighBits) == 0) {
            std::memcpy(o, &word, 8);
            o += 8;
        } else {
            for (std::size_t k = 0; k < 8; ++k) put(p[i + k]);
        }
        i += 8;
    }
    for (; i < count; ++i) {
        if (outEnd - o < (p[i] < 0x80 ? 1 : 2)) throwOutputTooSmall(outSize);
        put(p[i]);
    }
    return static_cast<std::size_t>(o - out);
}

char32_t largestCode(HandEncoding encoding) {
    switch (encoding) {
        case HandEncoding::Latin1: return 0xFF;
        case HandEncoding::Ascii: return 0x7F;
        default: return 0x10FFFF;
    }
}

}  // namespace

bool DirectConverter::preservesBytes() const {
    // ASCII is itself in all three, and only ASCII passes into or out of ASCII.
    return from_ == to_ || from_ == HandEncoding::Ascii || to_ == HandEncoding::Ascii;
}

std::size_t DirectConverter::length(const char* begin, std::size_t count) const {
    if (from_ == HandEncoding::Latin1 && to_ == HandEncoding::Utf8) {
        return latin1ToUtf8Length(reinterpret_cast<const unsigned char*>(begin), count);
    }
    ByteCounter counter;
    if (!run(counter, reinterpret_cast<const unsigned char*>(begin), count)) return std::string::npos;
    return counter.size();
}

std::size_t DirectConverter::convert(char* out, std::size_t outSize, const char* begin, std::size_t count) const {
    if (from_ == HandEncoding::Latin1 && to_ == HandEncoding::Utf8) {
        return latin1ToUtf8(reinterpret_cast<unsigned char*>(out), outSize, reinterpret_cast<const unsigned char*>(begin),
                            count);
    }
    ByteWriter writer(out, outSize);
    if (!run(writer, reinterpret_cast<const unsigned char*>(begin), count)) {
        throw CvtInvalidCharacter("Input that cannot be converted directly");
    }
    return writer.size();
}

template <class Sink>
bool DirectConverter::run(Sink& sink, const unsigned char* p, std::size_t count) const {
    const unsigned char* const end = p + count;
    const char32_t largest = largestCode(to_);
    while (p < end) {
        // Runs of ASCII are copied as they are, a word at a time where they are long.
        const unsigned char* const runStart = p;
        p = skipAscii(p, end);
        if (p > runStart) sink.putRun(runStart, static_cast<std::size_t>(p - runStart));
        if (p == end) break;

        char32_t code;
        if (from_ == HandEncoding::Utf8) {
            const Utf8Sequence sequence = decodeUtf8Sequence(p, end);
            if (sequence.status != Utf8Sequence::Status::Whole) return false;
            code = sequence.code;
            p += sequence.length;
        } else if (from_ == HandEncoding::Latin1) {
            code = *p++;
        } else {
            return false;
        }
        if (code > largest) return false;
        if (to_ == HandEncoding::Utf8) {
            putUtf8(sink, code);
        } else {
            const unsigned char byte[] = {static_cast<unsigned char>(code)};
            sink.put(byte);
        }
    }
    return true;
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
