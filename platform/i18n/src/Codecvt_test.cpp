/*
 * Checks the conversions between 8-bit encodings and UTF-16, the direct conversion between two
 * 8-bit encodings and the UTF-8 scan against expected bytes and code units. Most tests go through
 * decode and encode, which build a converter for a single call and hand it an exactly sized heap
 * copy of the input. Bad text must raise CvtInvalidCharacter in strict mode and turn into U+FFFD
 * or "?" in tolerant mode, while an unknown name or a short buffer must raise another error. Two
 * tests change the default encoding of the global QxLocale, which they share with the rest of the
 * program, and set it back to the empty name.
 */
#include <qf/i18n/Codecvt.h>
#include <qf/i18n/CvtExceptions.h>
#include <qf/i18n/QxLocale.h>
#include <qf/i18n/Utf8.h>

#include <qxtest/Expect.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qf {
namespace i18n {
namespace {

// Inputs are copied into heap buffers of their exact size, so that the sanitizer sees any
// read past their end.
std::u16string decode(const std::string& encoding, bool tolerant, const std::string& bytes) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    const codecvt_string_to_ustring converter(encoding, tolerant);
    // An empty vector may return a null data(), so the empty cases also require convert to accept
    // a null pointer with a count of zero.
    return converter.convert(exact.data(), exact.size());
}

// Measures, then encodes into a buffer of the measured size followed by a guard area that
// must stay untouched.
std::string encode(const std::string& encoding, bool tolerant, const std::u16string& text) {
    const std::vector<char16_t> exact(text.begin(), text.end());
    const codecvt_ustring_to_string converter(encoding, tolerant);
    // In strict mode a refused character may throw from this call or from convert below; callers
    // of encode can only tell that one of them threw.
    const std::size_t size = converter.length(exact.data(), exact.size());
    // The 16 extra bytes also keep out.data() a real pointer when the measured size is 0.
    std::vector<char> out(size + 16, 'Z');
    // The converter is told only the measured size and not the guard, so it must fit its result
    // exactly or fail.
    const std::size_t written = converter.convert(out.data(), size, exact.data(), exact.size());
    EXPECT_EQ(written, size) << "measured and written lengths differ";
    EXPECT_EQ(std::string(out.begin() + size, out.end()), std::string(16, 'Z')) << "wrote past the buffer";
    return std::string(out.data(), written);
}

// Makes control bytes and ill-formed text readable in failure messages: "\xC3\xA9" becomes "C3 A9
// ".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The bytes are taken as unsigned char because plain char may be signed: 0xC3 would be
    // negative and index before the start of digits. As unsigned, c >> 4 is 12 and c & 15 is 3,
    // which gives "C3".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
        text += ' ';
    }
    return text;
}

// Shows surrogates one by one, since a lone one has no printable form: U+1F600 becomes "D83D DE00
// ".
std::string hex(const std::u16string& units) {
    std::string text;
    for (char16_t u : units) {
        // Four digits, a space and the closing NUL take six of the eight bytes, and a 16-bit unit
        // cannot need more than four digits.
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(u));
        text += unit;
    }
    return text;
}

// Expects a converter failure that is not about a character: CvtExceptionBase, but not
// CvtInvalidCharacter.
void expectOtherFailure(const std::function<void()>& action, const char* what) {
    // Handlers are tried in order, so CvtInvalidCharacter has to be caught before
    // CvtExceptionBase, which would accept it silently. An exception of an unrelated type passes
    // both and fails the test in the framework.
    try {
        action();
        ADD_FAILURE() << what << ": nothing was thrown";
    } catch (const CvtInvalidCharacter& error) {
        ADD_FAILURE() << what << ": threw CvtInvalidCharacter: " << error.what();
    } catch (const CvtExceptionBase&) {
    }
}

// A pair that must convert exactly in both directions, so bytes has to be the one form that the
// encoder produces, never an alternative spelling that only decodes.
struct RoundTrip {
    const char* label;
    std::string bytes;
    std::u16string text;
};

// The cases sit on both sides of each change of length and of the surrogate gap. Above U+FFFF one
// character takes two units: U+1D11E less 0x10000 is 0xD11E, whose upper ten bits 0x34 give 0xD834
// and lower ten bits 0x11E give 0xDD1E.
TEST(Utf8Conversion, DecodesAndEncodesOneToFourByteSequences) {
    // The NUL case passes its length explicitly, as a string built from the bare literal would end
    // after "a".
    const RoundTrip cases[] = {
        {"U+0041", "A", u"A"},
        {"U+007F, last of one byte", "\x7F", u"\u007F"},
        {"U+0080, first of two bytes", "\xC2\x80", u"\u0080"},
        {"U+00E9", "\xC3\xA9", u"\u00E9"},
        {"U+07FF, last of two bytes", "\xDF\xBF", u"\u07FF"},
        {"U+0800, first of three bytes", "\xE0\xA0\x80", u"\u0800"},
        {"U+20AC", "\xE2\x82\xAC", u"\u20AC"},
        {"U+D7FF, below the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"U+E000, above the surrogates", "\xEE\x80\x80", u"\uE000"},
        {"U+FFFF, last of three bytes", "\xEF\xBF\xBF", u"\uFFFF"},
        {"U+10000, first of four bytes", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"U+1D11E", "\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}},
        {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"empty", "", u""},
        {"NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"mixed, longer than a machine word",
         "plain text \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 12 \xF0\x9F\x98\x80 and more plain text",
         u"plain text \u00E9t\u00E9 \u20AC 12 \U0001F600 and more plain text"},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        // Tolerance may only change what happens to bad input, so well-formed text has to give the
        // same result in both modes.
        for (bool tolerant : {false, true}) {
            EXPECT_EQ(hex(decode("UTF-8", tolerant, c.bytes)), hex(c.text));
            EXPECT_EQ(hex(encode("UTF-8", tolerant, c.text)), hex(c.bytes));
        }
    }
}

// The decoder copies plain ASCII a word at a time: a non-ASCII character at any position
// of a word must stop the copy at the right place.
TEST(Utf8Conversion, FindsTheFirstNonAsciiByteAtEveryPositionOfAWord) {
    // Positions 0 to 17 cover two whole 8-byte words and the first two places after them, where
    // fewer than eight bytes may be left to read.
    for (std::size_t at = 0; at <= 17; ++at) {
        SCOPED_TRACE(at);
        std::string bytes(18, 'x');
        std::u16string text(18, u'x');
        // One byte is replaced by two, so bytes grows to 19 while text stays at 18 units. The
        // index at still means the same character in both, because everything before it is ASCII.
        bytes.replace(at, 1, "\xC3\xA9");
        text[at] = u'\u00E9';
        EXPECT_EQ(decode("UTF-8", false, bytes), text);
        EXPECT_EQ(encode("UTF-8", false, text), bytes);
    }
}

// Bytes that strict decoding must refuse, with the text that tolerant decoding must give for them.
struct BadInput {
    const char* label;
    std::string bytes;
    std::u16string tolerant;
};

// How many U+FFFD appear depends on how far the bytes could still start a valid sequence. E2 82
// can, so "\xE2\x82x" gives one replacement and keeps the x. E0 must be followed by A0 to BF, so
// in E0 80 AF the lead stands alone and each byte gets its own replacement, three in all.
TEST(Utf8Conversion, RejectsOrReplacesIllFormedInput) {
    // Tolerant decoding gives one U+FFFD for each maximal ill-formed subsequence.
    const BadInput cases[] = {
        {"lone continuation byte", "\x80", u"\uFFFD"},
        {"continuation byte between letters", "a\xBF" "b", u"a\uFFFD" "b"},
        {"two-byte overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"two-byte overlong of C1", "\xC1\xBF", u"\uFFFD\uFFFD"},
        {"three-byte overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"four-byte overlong", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
        {"byte FF", "a\xFF", u"a\uFFFD"},
        {"bad second byte", "\xE2\x28\xA1", u"\uFFFD(\uFFFD"},
        {"two-byte sequence truncated at the end", "ab\xC3", u"ab\uFFFD"},
        {"three-byte sequence truncated at the end", "\xE2\x82", u"\uFFFD"},
        {"four-byte sequence truncated at the end", "\xF0\x9F\x98", u"\uFFFD"},
        {"truncated sequence before a letter", "\xE2\x82x", u"\uFFFDx"},
        {"truncated sequences in a row", "\xF0\x9F\xE2\x82\xC3", u"\uFFFD\uFFFD\uFFFD"},
        {"good text after bad", "\xFF\xC3\xA9\xF0\x9F\x98\x80", u"\uFFFD\u00E9\U0001F600"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(decode("UTF-8", false, c.bytes), CvtInvalidCharacter);
        // The comparison covers the good text around the fault too, so a decoder that swallowed
        // the letter after a broken sequence would fail here.
        EXPECT_EQ(hex(decode("UTF-8", true, c.bytes)), hex(c.tolerant));
    }
}

// The offset is that of the first byte of the sequence, not of the place where decoding noticed
// the fault: in "a\xF0\x9F\x98" it is 1, though the input runs out at 4. The wording differs too,
// "Truncated" when more bytes could have completed the sequence and "Invalid" when none could.
TEST(Utf8Conversion, StrictDecodingNamesTheOffsetOfTheBadSequence) {
    EXPECT_THROW_MESSAGE(decode("UTF-8", false, "ab\xBF"), CvtInvalidCharacter,
                         "Invalid UTF-8 byte sequence at offset 2");
    EXPECT_THROW_MESSAGE(decode("UTF-8", false, "a\xF0\x9F\x98"), CvtInvalidCharacter,
                         "Truncated UTF-8 byte sequence at offset 1");
}

// The scan stops where the strict decoder would fail, and tells a sequence that goes wrong
// from one that the run only cuts short.
TEST(Utf8Scan, StopsWhereTheStrictDecoderFails) {
    // whole counts the bytes of the complete, well-formed sequences at the start. illFormed is
    // false both when everything was accepted and when the input merely ends inside a sequence, so
    // a caller has to compare whole with the size to tell these apart.
    struct Case {
        const char* label;
        std::string bytes;
        std::size_t whole;
        bool illFormed;
    };
    // The last two cases differ only in what follows the unfinished sequence: at the end of the
    // input more bytes could still complete it, while a letter after E2 82 settles that it is
    // wrong.
    const Case cases[] = {
        {"empty", "", 0, false},
        {"ASCII longer than a word", "abcdefghijklmnopq", 17, false},
        {"one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10, false},
        {"bad byte after a word of ASCII", "abcdefgh\xFF", 8, true},
        {"overlong", "ab\xC0\xAF", 2, true},
        {"surrogate", "\xED\xA0\x80", 0, true},
        {"above U+10FFFF", "x\xF4\x90\x80\x80", 1, true},
        {"bad continuation", "\xE2\x28\xA1", 0, true},
        {"cut short at the end", "ab\xF0\x9F\x98", 2, false},
        {"cut short before a letter", "\xE2\x82x", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Utf8Scan scan = scanUtf8(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(scan.whole, c.whole);
        EXPECT_EQ(scan.illFormed, c.illFormed);
        // Ties the scan to the decoder from both sides: the prefix must decode strictly, and if
        // anything is left over the whole input must be refused. For "ab\xF0\x9F\x98" whole is 2,
        // so "ab" decodes and the five bytes throw, although illFormed is false.
        EXPECT_NO_THROW(decode("UTF-8", false, c.bytes.substr(0, scan.whole)));
        if (scan.whole < c.bytes.size()) {
            EXPECT_THROW(decode("UTF-8", false, c.bytes), CvtInvalidCharacter);
        }
    }
}

// ASCII runs are skipped in blocks of 16 and 8 bytes; the first byte beyond ASCII must be
// found wherever it falls in a block, across two blocks and in the tail, whatever the
// alignment of the start. Each run sits at the end of a heap buffer of its exact size, so
// that the sanitizer sees any read past it.
TEST(Utf8Scan, FindsTheFirstNonAsciiByteWhereverItFallsInABlock) {
    // What is put into a run of ASCII letters, and what the scan and the tolerant decoder must
    // then report.
    struct Insert {
        const char* label;
        std::string bytes;
        bool atEndOnly;   // only a run that ends with it tests what it is meant to
        bool wellFormed;  // else whole stops before it
        bool illFormed;
        std::u16string tolerant;  // what the tolerant decoder makes of it
    };
    // The empty insert is limited to the end because it gives the same run at every position. The
    // cut-short letter is limited to it because an "a" after E2 82 would make the sequence
    // ill-formed instead of unfinished.
    const Insert inserts[] = {
        {"ASCII only", "", true, true, false, u""},
        {"two-byte letter", "\xC3\xA9", false, true, false, u"\u00E9"},
        {"four-byte letter", "\xF0\x9F\x98\x80", false, true, false, u"\U0001F600"},
        {"bad byte", "\xFF", false, false, true, u"\uFFFD"},
        {"lone continuation", "\x80", false, false, true, u"\uFFFD"},
        {"start of a letter cut short", "\xE2\x82", true, false, false, u"\uFFFD"},
    };
    // The same two converters serve all the runs, good and bad in turn, so anything that one call
    // left behind for the next would show up as a wrong result.
    const codecvt_string_to_ustring tolerantUtf8("UTF-8", true);
    const codecvt_string_to_string utf8ToLatin1("UTF-8", "ISO-8859-1");
    for (const Insert& insert : inserts) {
        // Forty letters are two blocks of 16 and one of 8; the shorter lengths add the various
        // tails, down to an empty run.
        for (std::size_t length = 0; length <= 40; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                if (insert.atEndOnly && at != length) continue;
                std::string run(length, 'a');
                run.insert(at, insert.bytes);
                // Sixteen successive start offsets give every alignment relative to a 16-byte
                // block, wherever the allocation itself begins.
                for (std::size_t offset = 0; offset < 16; ++offset) {
                    SCOPED_TRACE(std::string(insert.label) + " at " + std::to_string(at) + " of " +
                                 std::to_string(run.size()) + ", start offset " + std::to_string(offset));
                    // With offset 0 and an empty run this asks for an array of size zero, which
                    // new allows and for which it returns a pointer that is not null.
                    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[offset + run.size()]);
                    std::memset(buffer.get(), 'z', offset);
                    std::memcpy(buffer.get() + offset, run.data(), run.size());
                    const std::uint8_t* const data = buffer.get() + offset;
                    const Utf8Scan scan = scanUtf8(data, run.size());
                    // A well-formed insert leaves the whole run valid; otherwise the scan must
                    // stop right after the letters before it, and there are exactly at of those.
                    ASSERT_EQ(scan.whole, insert.wellFormed ? run.size() : at);
                    ASSERT_EQ(scan.illFormed, insert.illFormed);
                    // Only the scan is checked at all 16 offsets; the two converters run once for
                    // each text.
                    if (offset != 0) continue;
                    const char* const text = reinterpret_cast<const char*>(data);
                    const std::u16string expected =
                        std::u16string(at, u'a') + insert.tolerant + std::u16string(length - at, u'a');
                    ASSERT_EQ(hex(tolerantUtf8.convert(text, run.size())), hex(expected));
                    // The direct converter skips ASCII the same way; a letter beyond Latin-1 is
                    // refused there, which is its right answer too.
                    const std::size_t direct = utf8ToLatin1.length(text, run.size());
                    // The first unit decides whether the letter exists in Latin-1: 0xE9 does,
                    // while 0xD83D, the first half of U+1F600, does not. The empty insert has no
                    // first unit and is let through before the index is used.
                    const bool latin1 = insert.wellFormed && (insert.tolerant.empty() || insert.tolerant[0] <= 0xFF);
                    // Each Latin-1 character is one unit and one byte, so the unit count of the
                    // insert is also its byte count: ten letters and one U+00E9 measure 11,
                    // although they take 12 bytes in UTF-8.
                    ASSERT_EQ(direct, latin1 ? length + insert.tolerant.size() : std::string::npos);
                }
            }
        }
    }
}

// Text with something the encoding cannot hold, with the bytes that tolerant encoding must give,
// one "?" for each lost character.
struct Unencodable {
    const char* label;
    std::u16string text;
    std::string tolerant;
};

// A lone surrogate is no character: no encoding can hold it, whichever converter runs.
TEST(LoneSurrogates, AreRejectedOrReplacedByEveryEncoder) {
    const Unencodable cases[] = {
        {"high surrogate at the end", u"a\xD800", "a?"},
        {"low surrogate at the start", u"\xDC00" "b", "?b"},
        {"high surrogate before a letter", u"x\xDBFFy", "x?y"},
        {"two high surrogates", u"\xD800\xD800", "??"},
        {"low before high", u"\xDC00\xD800", "??"},
    };
    // These names reach all three kinds of converter: the UTF-8 one, the single-byte one with its
    // two limits, and iconv through CP1252.
    for (const char* encoding : {"UTF-8", "ISO-8859-1", "US-ASCII", "CP1252"}) {
        for (const Unencodable& c : cases) {
            SCOPED_TRACE(std::string(encoding) + ": " + c.label);
            EXPECT_THROW(encode(encoding, false, c.text), CvtInvalidCharacter);
            EXPECT_EQ(hex(encode(encoding, true, c.text)), hex(c.tolerant));
        }
    }
}

// Byte values and code points are the same numbers here, so a converter that read its input as
// signed char would turn 0xE9 into U+FFE9 and fail. The run starts with a NUL, which must not end
// it.
TEST(SingleByteConversion, Latin1HoldsExactlyTheFirst256CodePoints) {
    std::string bytes;
    std::u16string text;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
        text += static_cast<char16_t>(i);
    }
    EXPECT_EQ(decode("ISO-8859-1", false, bytes), text);
    EXPECT_EQ(encode("ISO-8859-1", false, text), bytes);
}

// A surrogate pair has to count as one character and give one "?", not one for each half.
TEST(SingleByteConversion, RejectsOrReplacesWhatTheEncodingCannotHold) {
    const Unencodable cases[] = {
        {"U+0100, just above the range", u"a\u0100" "b", "a?b"},
        {"U+20AC", u"\u20AC", "?"},
        {"a surrogate pair is one character", u"x\U0001F600y", "x?y"},
        {"a long run with a gap beyond the first chunk",
         std::u16string(100, u'a') + u"\u20AC" + std::u16string(100, u'b'),
         std::string(100, 'a') + "?" + std::string(100, 'b')},
    };
    for (const Unencodable& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(encode("ISO-8859-1", false, c.text), CvtInvalidCharacter);
        EXPECT_EQ(hex(encode("ISO-8859-1", true, c.text)), hex(c.tolerant));
    }
    // The message names the whole character, put together from its two units where needed: D83D
    // DE00 is reported as U+1F600. The encoding appears as the caller spelled it.
    EXPECT_THROW_MESSAGE(encode("ISO-8859-1", false, u"a\u20AC"), CvtInvalidCharacter,
                         "The character U+20AC cannot be encoded in ISO-8859-1");
    EXPECT_THROW_MESSAGE(encode("ISO-8859-1", false, u"\U0001F600"), CvtInvalidCharacter,
                         "The character U+1F600 cannot be encoded in ISO-8859-1");
}

// 0x80 is the first byte beyond the limit of 0x7F and 0xFF the last, so both ends of the refused
// range are covered.
TEST(SingleByteConversion, AsciiRejectsOrReplacesTheUpperHalf) {
    EXPECT_THROW(decode("US-ASCII", false, "a\x80"), CvtInvalidCharacter);
    EXPECT_EQ(decode("US-ASCII", true, "a\x80" "b\xFF"), u"a\uFFFD" "b\uFFFD");
    EXPECT_THROW(encode("US-ASCII", false, u"\u00E9"), CvtInvalidCharacter);
    EXPECT_EQ(encode("US-ASCII", true, u"caf\u00E9"), "caf?");
}

// These names are in neither alias table of Converter.cpp, so makeConverter passes them to iconv.
// The comparison of exact bytes also shows that nothing is added: the UTF-16BE output starts with
// the first letter and has no byte order mark.
TEST(IconvConversion, RoundTripsEncodingsWithoutAFastPath) {
    const struct {
        const char* encoding;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"ISO-8859-15", "\xA4\xA6\xB8 x", u"\u20AC\u0160\u017E x"},
        {"CP1252", "\x80\x85 \x93q\x94", u"\u20AC\u2026 \u201Cq\u201D"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        {"UTF-16BE", std::string("\x00" "A\xD8\x3D\xDE\x00", 6), u"A\U0001F600"},
        // A stateful encoding: the text must end with the shift back to ASCII.
        {"ISO-2022-JP", "a\x1B$B$\"\x1B(Bb", u"a\u3042b"},
        {"ISO-2022-JP", "\x1B$B$\"\x1B(B", u"\u3042"},
        // iconv asks for room for its longest character even when a shorter one comes last.
        {"EUC-JP", "\xC6\xFC\xCB\xDC" "a", u"\u65E5\u672C" "a"},
        {"EUC-JP", "\xC6\xFC", u"\u65E5"},
        {"GB18030", "\xC4\xE3" "a\x81\x30\x81\x30", u"\u4F60" "a\u0080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(hex(decode(c.encoding, false, c.bytes)), hex(c.text));
        // The measured size has to include the closing shift. The second ISO-2022-JP text takes
        // eight bytes: three to switch to the two-byte set, two for the letter and three to switch
        // back, and encode offers convert no more room than that.
        EXPECT_EQ(hex(encode(c.encoding, false, c.text)), hex(c.bytes));
    }
}

// ISO-8859-15 has the euro sign at 0xA4, where ISO-8859-1 has U+00A4, so that character is the one
// it cannot hold.
TEST(IconvConversion, RejectsOrReplacesWhatTheEncodingCannotHold) {
    EXPECT_THROW_MESSAGE(encode("ISO-8859-15", false, u"a\u00A4"), CvtInvalidCharacter,
                         "The character U+00A4 cannot be encoded in ISO-8859-15");
    // Good and bad characters alternate, so the converter must carry on after each replacement:
    // U+00A4 becomes "?", the euro sign becomes 0xA4, the pair for U+1F600 becomes a single "?",
    // and z follows.
    EXPECT_EQ(encode("ISO-8859-15", true, u"a\u00A4\u20AC\U0001F600z"), "a?\xA4?z");
    EXPECT_EQ(encode("EUC-JP", true, u"\u0631"), "?");
    EXPECT_EQ(encode("EUC-JP", true, u"\u65E5\u0631"), "\xC6\xFC?");
    // The replacement is "?" in the target encoding, not the byte 0x3F.
    EXPECT_EQ(hex(encode("UTF-16BE", true, u"a\xD800")), hex(std::string("\x00" "a\x00?", 4)));
}

// Input can be undecodable in itself, like 0x81 in CP1252, or end too early. A lead byte without
// its second byte, half a UTF-16 unit and a high surrogate without its partner each give one
// U+FFFD, however many bytes are left over.
TEST(IconvConversion, RejectsOrReplacesUndecodableAndTruncatedInput) {
    const struct {
        const char* encoding;
        std::string bytes;
        std::u16string tolerant;
    } cases[] = {
        {"CP1252", "a\x81" "b", u"a\uFFFD" "b"},
        {"SHIFT_JIS", "a\x82", u"a\uFFFD"},
        {"SHIFT_JIS", "\x82\xA0\x82", u"\u3042\uFFFD"},
        {"UTF-16BE", std::string("\x00" "A\xD8", 3), u"A\uFFFD"},
        {"UTF-16BE", std::string("\x00" "A\xD8\x3D", 4), u"A\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + hex(c.bytes));
        EXPECT_THROW(decode(c.encoding, false, c.bytes), CvtInvalidCharacter);
        EXPECT_EQ(hex(decode(c.encoding, true, c.bytes)), hex(c.tolerant));
    }
}

// Texts longer than the converter's internal buffers, in both directions, with characters
// to replace spread across buffer boundaries.
TEST(IconvConversion, ConvertsTextsLargerThanItsBuffers) {
    // decoded is kept apart from text because the replacement cannot be undone: U+0100 is encoded
    // as "?" and comes back as a question mark.
    std::u16string text;
    std::string replaced;
    std::u16string decoded;
    for (int i = 0; i < 5000; ++i) {
        text += u"\u20AC\u0100";
        replaced += "\x80?";
        decoded += u"\u20AC?";
    }
    EXPECT_EQ(encode("CP1252", true, text), replaced);
    EXPECT_EQ(decode("CP1252", false, replaced), decoded);
    // Without replacements the long text must survive the full circle: 3000 units become 6000
    // bytes and then 3000 units again.
    const std::u16string wide(3000, u'\u3042');
    EXPECT_EQ(decode("UTF-16BE", false, encode("UTF-16BE", false, wide)), wide);
}

// A TSCII byte may stand for four code points, more than the decoder first reserves.
TEST(IconvConversion, DecodesEncodingsThatGiveSeveralCodeUnitsPerByte) {
    std::u16string expected;
    // The 3000 bytes expand to 12000 code units, so the decoder has to enlarge its output while it
    // runs.
    for (int i = 0; i < 3000; ++i) expected += u"\u0BB8\u0BCD\u0BB0\u0BC0";
    EXPECT_EQ(decode("TSCII", false, std::string(3000, '\x82')), expected);
}

// The sample character tells the encodings apart: U+00E9 is C3 A9 in UTF-8 and E9 in ISO-8859-1,
// and the euro sign is 80 in CP1252 and A4 in ISO-8859-15. An alias that led to the wrong
// converter would give other bytes.
TEST(EncodingNames, MatchWhateverTheCaseAndWithTheUsualAliases) {
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"UTF-8", u"\u00E9", "\xC3\xA9"},
        {"utf8", u"\u00E9", "\xC3\xA9"},
        {"Utf_8", u"\u00E9", "\xC3\xA9"},
        {"ISO-8859-1", u"\u00E9", "\xE9"},
        {"iso8859-1", u"\u00E9", "\xE9"},
        {"ISO_8859-1:1987", u"\u00E9", "\xE9"},
        {"latin1", u"\u00E9", "\xE9"},
        {"L1", u"\u00E9", "\xE9"},
        {"US-ASCII", u"A", "A"},
        {"ascii", u"A", "A"},
        {"ANSI_X3.4-1968", u"A", "A"},
        {"cp1252", u"\u20AC", "\x80"},
        {"windows-1252", u"\u20AC", "\x80"},
        {"iso-8859-15", u"\u20AC", "\xA4"},
        {"latin-9", u"\u20AC", "\xA4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.name, false, c.bytes), c.text);
        EXPECT_EQ(encode(c.name, false, c.text), c.bytes);
        // The converters report the name as it was given, so "utf8" stays "utf8" although it is
        // matched in normalised form.
        EXPECT_EQ(codecvt_string_to_ustring(c.name, false).encoding(), c.name);
        EXPECT_EQ(codecvt_ustring_to_string(c.name, true).encoding(), c.name);
        // In this table only the UTF-8 rows have these two bytes, so they double as the expected
        // answer.
        EXPECT_EQ(isUtf8Encoding(c.name), c.bytes == "\xC3\xA9");
    }
}

TEST(EncodingNames, UnknownNamesFailInBothModesWithoutACharacterError) {
    // The last name is ten bytes with a NUL in the middle. An interface that takes C strings would
    // read it as plain "UTF-8" and accept it.
    const std::string names[] = {"NO-SUCH-ENCODING", "UTF-9", "ISO-8859-99", std::string("UTF-8\0junk", 10)};
    for (const std::string& name : names) {
        // Tolerance is about characters only; it must not turn an unknown name into a converter.
        for (bool tolerant : {false, true}) {
            SCOPED_TRACE(name + (tolerant ? " tolerant" : " strict"));
            // The constructor itself throws, so a wrong name shows up before any text is
            // converted.
            EXPECT_THROW(codecvt_string_to_ustring(name, tolerant), CvtUnknownEncoding);
            EXPECT_THROW(codecvt_ustring_to_string(name, tolerant), CvtUnknownEncoding);
        }
        EXPECT_FALSE(isUtf8Encoding(name));
    }
    // The checks above would still pass if CvtUnknownEncoding were a kind of CvtInvalidCharacter;
    // this one would not, and so keeps the two apart for callers that handle bad characters
    // specially.
    expectOtherFailure([] { codecvt_string_to_ustring("NO-SUCH-ENCODING", true); }, "decoder");
    expectOtherFailure([] { codecvt_ustring_to_string("NO-SUCH-ENCODING", true); }, "encoder");
    EXPECT_THROW_MESSAGE(codecvt_string_to_ustring("UTF-9", false), CvtUnknownEncoding,
                         "Unknown encoding: UTF-9");
}

// The default is reset before the converters are used, which shows that the empty name is resolved
// once, in the constructor. Later changes of the default do not reach an existing converter.
TEST(EncodingNames, TheEmptyNameSelectsTheUserDefaultEncoding) {
    QxLocale::global().setDefaultEncoding("ISO-8859-15");
    const codecvt_string_to_ustring decoder("", false);
    const codecvt_ustring_to_string encoder("", false);
    QxLocale::global().setDefaultEncoding("");
    EXPECT_EQ(decoder.encoding(), "ISO-8859-15");
    EXPECT_EQ(encoder.encoding(), "ISO-8859-15");
    // 0xA4 separates the two likely candidates: it is the euro sign in ISO-8859-15 but U+00A4 in
    // ISO-8859-1.
    EXPECT_EQ(decoder.convert("\xA4", 1), u"\u20AC");
    const std::u16string euro = u"\u20AC";
    char out = 0;
    // A buffer of exactly the needed size, here one byte, has to be enough.
    EXPECT_EQ(encoder.convert(&out, 1, euro.data(), euro.size()), 1u);
    EXPECT_EQ(out, '\xA4');
}

// Writing stops at the end of the caller's buffer with an error that is not about a
// character, whichever converter runs.
TEST(EncoderOutputBuffer, TooSmallIsAnErrorAndNothingIsWrittenBeyondIt) {
    // Contains letters beyond ASCII, so that the buffer is also filled by characters that the
    // converters cannot simply copy.
    const std::u16string text = u"h\u00E9llo w\u00F6rld, plain text long enough";
    for (const char* encoding : {"UTF-8", "ISO-8859-1", "CP1252", "UTF-16BE"}) {
        for (bool tolerant : {false, true}) {
            SCOPED_TRACE(std::string(encoding) + (tolerant ? " tolerant" : " strict"));
            const codecvt_ustring_to_string converter(encoding, tolerant);
            const std::size_t size = converter.length(text.data(), text.size());
            // Guards the subtraction below: with a size of 0, size - 1 would wrap round to a huge
            // value and the converter would be told it has that much room.
            ASSERT_GT(size, 1u);
            std::vector<char> out(size + 16, 'Z');
            expectOtherFailure([&] { converter.convert(out.data(), size - 1, text.data(), text.size()); },
                               "short buffer");
            // The 17 bytes are the last one of the measured size, which was not offered this time,
            // and the 16 of the guard. What was written before them is left open.
            EXPECT_EQ(std::string(out.begin() + size - 1, out.end()), std::string(17, 'Z'));
            // A null buffer of size zero must be reported as too small, not written to.
            expectOtherFailure([&] { converter.convert(nullptr, 0, text.data(), text.size()); }, "no buffer");
        }
    }
}

// What the direct converter must match: a strict decoding followed by a strict encoding, or
// nothing when either refuses a character.
struct TwoSteps {
    // When true, bytes is empty and means nothing; an empty input that converts gives false with
    // the same empty bytes.
    bool refused;
    std::string bytes;
};

// Only a refused character counts as an answer here. An unknown encoding or a short buffer raises
// another type, which passes through and fails the calling test.
TwoSteps throughUtf16(const std::string& from, const std::string& to, const std::string& bytes) {
    try {
        return {false, encode(to, false, decode(from, false, bytes))};
    } catch (const CvtInvalidCharacter&) {
        return {true, std::string()};
    }
}

// Text with a character of every length at every position of a word, past several words.
std::string mixedText() {
    // The last piece can never occur in UTF-8, so the text is refused from that encoding, while
    // Latin-1 takes every byte of it.
    const char* const pieces[] = {"a", "\xC3\xA9", "bc", "\xE2\x82\xAC", "defgh", "\xF0\x9F\x98\x80", "\xFF"};
    std::string text;
    // As 5 and 7 have no common factor, each group of seven steps uses every piece once, and i / 7
    // moves the order on by one in each group. The first group takes pieces 0, 5, 3, 1, 6, 4, 2
    // and the second starts with piece 1, so characters drift across the word positions.
    for (int i = 0; i < 300; ++i) text += pieces[(i * 5 + i / 7) % 7];
    return text;
}

TEST(DirectConversion, GivesTheBytesOfTheTwoStrictStepsOrRefuses) {
    const std::string inputs[] = {
        "",
        "plain ASCII text, longer than a word",
        std::string("a\0b", 3),
        "caf\xE9 \xFC\xDF \x80\xFF",                 // Latin-1; ill-formed as UTF-8
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // UTF-8 of every length
        "\xC3\xA9\xC3\xBF",                           // UTF-8 all within Latin-1
        "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF",     // overlong
        "\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",          // the first and last of their lengths
        "\xED\xA0\x80",                               // encoded surrogate
        "\xF4\x90\x80\x80",                           // above U+10FFFF
        "ok\xE2\x82",                                 // truncated at the end
        "\x80 lone continuation",
        std::string(20, 'x') + "\xC3",
        mixedText(),
        mixedText().substr(1),
    };
    // Three encodings under two names each, so the 36 pairs include conversions to the same
    // encoding and between aliases.
    const char* const encodings[] = {"UTF-8", "utf8", "ISO-8859-1", "latin1", "US-ASCII", "ANSI_X3.4-1968"};
    for (const char* from : encodings) {
        for (const char* to : encodings) {
            const codecvt_string_to_string direct(from, to);
            ASSERT_TRUE(direct.direct()) << from << " to " << to;
            for (const std::string& input : inputs) {
                SCOPED_TRACE(std::string(from) + " to " + to + ": " + hex(input.substr(0, 40)));
                const TwoSteps expected = throughUtf16(from, to, input);
                // An exact heap copy again, since the direct converter is not called through
                // decode or encode.
                const std::vector<char> exact(input.begin(), input.end());
                const std::size_t size = direct.length(exact.data(), exact.size());
                if (expected.refused) {
                    // The direct converter reports a refusal by returning npos from length, not by
                    // throwing. convert expects input that length has accepted, so it is not
                    // called in this case.
                    EXPECT_EQ(size, std::string::npos);
                    continue;
                }
                ASSERT_NE(size, std::string::npos);
                std::vector<char> out(size + 16, 'Z');
                const std::size_t written = direct.convert(out.data(), size, exact.data(), exact.size());
                EXPECT_EQ(hex(std::string(out.data(), written)), hex(expected.bytes));
                EXPECT_EQ(std::string(out.begin() + size, out.end()), std::string(16, 'Z'));
                // The claim is checked in one direction only: where the converter says that it
                // preserves bytes, the result must equal the input. An unchanged result without
                // that claim is not an error.
                if (direct.preservesBytes()) {
                    EXPECT_EQ(hex(expected.bytes), hex(input));
                }
            }
        }
    }
}

TEST(DirectConversion, TooSmallOutputIsAnErrorAndNothingIsWrittenBeyondIt) {
    // Read as Latin-1, the two accented letters take two bytes each in UTF-8, so that target needs
    // two bytes more than the input; the Latin-1 target needs the same number.
    const std::string input = "h\xE9llo w\xF6rld, plain text long enough for a word or two";
    for (const char* to : {"UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(to);
        const codecvt_string_to_string direct("ISO-8859-1", to);
        const std::size_t size = direct.length(input.data(), input.size());
        std::vector<char> out(size + 16, 'Z');
        expectOtherFailure([&] { direct.convert(out.data(), size - 1, input.data(), input.size()); }, "short buffer");
        EXPECT_EQ(std::string(out.begin() + size - 1, out.end()), std::string(17, 'Z'));
    }
}

// The empty name is resolved on construction here too, as the default is reset before the first
// question is asked. Byte 0xE9 measures 2 because it becomes C3 A9, and for the same reason the
// conversion cannot preserve bytes.
TEST(DirectConversion, OnlyBetweenHandConvertedEncodings) {
    QxLocale::global().setDefaultEncoding("latin1");
    const codecvt_string_to_string userToUtf8("", "UTF-8");
    QxLocale::global().setDefaultEncoding("");
    EXPECT_TRUE(userToUtf8.direct());
    EXPECT_FALSE(userToUtf8.preservesBytes());
    EXPECT_EQ(userToUtf8.length("\xE9", 1), 2u);

    // One name that iconv knows and one that nobody does: neither makes the constructor throw, and
    // direct() is how a caller finds out.
    for (const char* other : {"CP1252", "NO-SUCH-ENCODING"}) {
        SCOPED_TRACE(other);
        const codecvt_string_to_string direct(other, "UTF-8");
        EXPECT_FALSE(direct.direct());
        // Using the converter anyway must throw. A return of npos would be mistaken for text that
        // was refused.
        expectOtherFailure([&] { direct.length("a", 1); }, "length");
        char out[4];
        expectOtherFailure([&] { direct.convert(out, sizeof out, "a", 1); }, "convert");
        // The target has to be a hand-converted encoding as well, not only the source.
        EXPECT_FALSE(codecvt_string_to_string("UTF-8", other).direct());
    }
}

}  // namespace
}  // namespace i18n
}  // namespace qf
