#include "Utf8Scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace qf {
namespace i18n {
namespace detail {
namespace {

const char* nameOf(Utf8SimdLevel level) {
    switch (level) {
        case Utf8SimdLevel::None:
            return "scalar";
        case Utf8SimdLevel::Ssse3:
            return "SSSE3";
        case Utf8SimdLevel::Avx2:
            return "AVX2";
    }
    return "?";
}

// Every level this processor runs; the vector ones are tested only where they can run.
std::vector<Utf8SimdLevel> levelsHere() {
    std::vector<Utf8SimdLevel> levels;
    for (const Utf8SimdLevel level : {Utf8SimdLevel::None, Utf8SimdLevel::Ssse3, Utf8SimdLevel::Avx2}) {
        if (supportsUtf8SimdLevel(level)) {
            levels.push_back(level);
        } else {
            std::printf("%s is not run on this processor\n", nameOf(level));
        }
    }
    return levels;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

// Scans a copy in a heap buffer of the exact size, so that the sanitizer sees any read
// past the end, which a vector load near the tail would be.
Utf8Scan scanCopy(Utf8SimdLevel level, const std::string& bytes) {
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    return scanUtf8At(level, exact.data(), exact.size());
}

struct Expected {
    std::size_t whole;
    bool illFormed;
};

void expectScan(const std::string& bytes, Expected expected) {
    for (const Utf8SimdLevel level : levelsHere()) {
        const Utf8Scan scan = scanCopy(level, bytes);
        ASSERT_EQ(scan.whole, expected.whole) << nameOf(level) << ": " << hex(bytes);
        ASSERT_EQ(scan.illFormed, expected.illFormed) << nameOf(level) << ": " << hex(bytes);
    }
}

// Text with a two-byte letter every third byte, cut to count bytes at a character's end:
// blocks of it are never all ASCII.
std::string latin1Text(std::size_t count) {
    std::string text;
    while (text.size() + 3 <= count) text += "\xC3\xA9" "a";
    return text + std::string(count - text.size(), 'a');
}

// Each sequence sits at every place from the start to past two 64-byte blocks, after ASCII
// and after text that keeps the vector code off its ASCII shortcut, and before nothing, a
// little ASCII, text that runs over the next block's edge, and whole blocks of ASCII. The vector code only says
// whether a block is clean, so an error near an edge must still be found at its byte.
TEST(Utf8ScanLevels, EverySequenceClassIsJudgedAtEveryPlaceAroundTheBlockEdges) {
    constexpr std::size_t kNone = std::string::npos;
    struct Sequence {
        const char* label;
        std::string bytes;
        std::size_t errorAt;  // where whole stops within the bytes; kNone when well-formed
        bool cutShort;        // only begins a character: ill-formed unless nothing follows
    };
    const Sequence sequences[] = {
        {"ASCII", "z", kNone, false},
        {"two bytes", "\xC3\xA9", kNone, false},
        {"lowest and highest two bytes", "\xC2\x80\xDF\xBF", kNone, false},
        {"three bytes", "\xE2\x82\xAC", kNone, false},
        {"three bytes at the edges of the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", kNone,
         false},
        {"four bytes", "\xF0\x9F\x98\x80", kNone, false},
        {"lowest and highest four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", kNone, false},
        {"overlong two bytes", "\xC0\xAF", 0, false},
        {"overlong two bytes, highest", "\xC1\xBF", 0, false},
        {"overlong three bytes", "\xE0\x80\xAF", 0, false},
        {"overlong three bytes, highest", "\xE0\x9F\xBF", 0, false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", 0, false},
        {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", 0, false},
        {"lowest surrogate", "\xED\xA0\x80", 0, false},
        {"highest surrogate", "\xED\xBF\xBF", 0, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, false},
        {"lead F5", "\xF5\x80\x80\x80", 0, false},
        {"lead F7", "\xF7\xBF\xBF\xBF", 0, false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", 0, false},
        {"byte FE", "\xFE", 0, false},
        {"byte FF", "\xFF", 0, false},
        {"stray continuation 80", "\x80", 0, false},
        {"stray continuation BF", "\xBF", 0, false},
        {"continuation after a whole letter", "\xC3\xA9\x80", 2, false},
        {"continuation after a whole four-byte letter", "\xF0\x9F\x98\x80\xA0", 4, false},
        {"two-byte letter cut short", "\xC3", 0, true},
        {"three-byte letter cut short after one", "\xE2", 0, true},
        {"three-byte letter cut short after two", "\xE2\x82", 0, true},
        {"four-byte letter cut short after three", "\xF0\x9F\x98", 0, true},
        {"letter then one cut short", "\xC3\xA9\xF0\x9F", 2, true},
    };
    struct Context {
        const char* label;
        std::string (*before)(std::size_t);
        std::string after;
    };
    const auto ascii = [](std::size_t count) { return std::string(count, 'a'); };
    const Context contexts[] = {
        {"ASCII before, nothing after", +ascii, ""},
        {"ASCII before, ASCII after", +ascii, "bcd"},
        {"text before, nothing after", latin1Text, ""},
        {"text before, text after", latin1Text, latin1Text(70)},
        {"ASCII before, text after", +ascii, "\xC3\xA9" + latin1Text(68)},
        {"text before, a block of ASCII after", latin1Text, std::string(130, 'b')},
    };
    for (const Sequence& sequence : sequences) {
        for (const Context& context : contexts) {
            for (std::size_t at = 0; at <= 140; ++at) {
                SCOPED_TRACE(std::string(sequence.label) + ", " + context.label + ", at " + std::to_string(at));
                const std::string bytes = context.before(at) + sequence.bytes + context.after;
                Expected expected{bytes.size(), false};
                if (sequence.errorAt != kNone) expected = {at + sequence.errorAt, !sequence.cutShort ||
                                                                                       !context.after.empty()};
                expectScan(bytes, expected);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Random text of letters of every length, with now and then a byte changed, cut or put in;
// every vector level must give the scalar check's answer. QXTEST_SEED replays a run.
TEST(Utf8ScanLevels, RandomTextIsJudgedAsTheScalarCheckJudgesIt) {
    const char* given = std::getenv("QXTEST_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : 20250611u;
    std::printf("UTF-8 scan random texts: seed %u (set QXTEST_SEED to replay another)\n", seed);
    std::mt19937 random(seed);
    const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
    const char* const letters[] = {"a", " ", "\n", "\xC3\xA9", "\xC3\xBC", "\xE2\x82\xAC", "\xED\x9F\xBF",
                                   "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    const std::vector<Utf8SimdLevel> levels = levelsHere();
    for (unsigned i = 0; i < 20000; ++i) {
        std::string bytes;
        const unsigned length = below(400);
        const unsigned asciiShare = below(10);  // some texts nearly all ASCII, some nearly none
        while (bytes.size() < length) bytes += below(10) < asciiShare ? "a" : letters[below(9)];
        switch (below(4)) {
            case 0:
                break;
            case 1:
                if (!bytes.empty()) bytes[below(static_cast<unsigned>(bytes.size()))] = static_cast<char>(below(256));
                break;
            case 2:
                if (!bytes.empty()) bytes.resize(below(static_cast<unsigned>(bytes.size())));
                break;
            default:
                bytes.insert(bytes.begin() + below(static_cast<unsigned>(bytes.size()) + 1),
                             static_cast<char>(0x80 + below(128)));
                break;
        }
        const Utf8Scan plain = scanCopy(Utf8SimdLevel::None, bytes);
        for (const Utf8SimdLevel level : levels) {
            const Utf8Scan scan = scanCopy(level, bytes);
            ASSERT_EQ(scan.whole, plain.whole) << nameOf(level) << ", seed " << seed << ", text " << i << ": "
                                               << hex(bytes);
            ASSERT_EQ(scan.illFormed, plain.illFormed)
                << nameOf(level) << ", seed " << seed << ", text " << i << ": " << hex(bytes);
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace i18n
}  // namespace qf
