#include "filesystem/FileSystemManagerText.h"

#include <opc/Text.h>
#include <qf/i18n/Codecvt.h>
#include <qf/i18n/CvtExceptions.h>
#include <qf/i18n/QxLocale.h>
#include <qf/i18n/Utf8.h>

#include <cstring>
#include <string>

namespace opc {
namespace qxservices {
namespace detail {
namespace {

const std::u16string kEncodingParameter = u"encoding";
const std::u16string kCharsetParameter = u"charset";
const std::u16string kUTF8 = u"utf-8";
constexpr std::size_t kChunkSize = 64 * 1024;

// Encodes text into a buffer of the measured size, strictly first and tolerantly when a
// character cannot be encoded, as the text transform's second stage does.
TextBuffer encode(const std::string& encoding, const std::u16string& text) {
    TextBuffer out;
    for (const bool tolerant : {false, true}) {
        try {
            const qf::i18n::codecvt_ustring_to_string converter(encoding, tolerant);
            out.size = text.empty() ? 0 : converter.length(text.data(), text.size());
            out.data.reset(new std::uint8_t[out.size == 0 ? 1 : out.size]);
            if (out.size != 0)
                out.size =
                    converter.convert(reinterpret_cast<char*>(out.data.get()), out.size, text.data(), text.size());
            return out;
        } catch (const qf::i18n::CvtInvalidCharacter&) {
            if (tolerant) throw;
        }
    }
    return out;
}

}  // namespace

bool defaultEncodingIsUTF8() {
    // Asked once a text file: the answer is kept with the name it was given for, which is
    // compared without copying it.
    thread_local std::string encoding;
    thread_local bool known = false;
    thread_local bool utf8 = false;
    const qf::i18n::QxLocale& locale = qf::i18n::QxLocale::global();
    if (!known || !locale.hasDefaultEncoding(encoding)) {
        encoding = locale.getDefaultEncoding();
        utf8 = qf::i18n::isUtf8Encoding(encoding);
        known = true;
    }
    return utf8;
}

bool declaresUTF8(const opc::model::ContentType& contentType) {
    std::u16string declared;
    if (contentType.hasParameter(kEncodingParameter))
        declared = contentType.getParameterValue(kEncodingParameter);
    else if (contentType.hasParameter(kCharsetParameter))
        declared = contentType.getParameterValue(kCharsetParameter);
    return opc::caselessCompare(declared, kUTF8) == 0;
}

bool copyCheckingUTF8(opc::InputStream& in, opc::OutputStream& out) {
    // Room before the chunk for the start of a character that the chunk before left open.
    constexpr std::size_t kCarry = 3;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kCarry + kChunkSize]);
    std::uint8_t* const chunk = buffer.get() + kCarry;
    std::size_t open = 0;  // bytes before chunk that begin an unfinished character
    bool wellFormed = true;
    for (;;) {
        const std::size_t n = in.read(chunk, kChunkSize);
        if (n > 0) out.write(chunk, n);
        const bool last = n == 0 || in.eof();
        if (wellFormed) {
            const qf::i18n::Utf8Scan scan = qf::i18n::scanUtf8(chunk - open, open + n);
            const std::size_t rest = open + n - scan.whole;
            wellFormed = !scan.illFormed && !(last && rest != 0);
            // Without an ill-formed byte, what is left is the start of one character.
            open = wellFormed ? rest : 0;
            if (open != 0) std::memmove(chunk - open, chunk + n - open, open);
        }
        if (last) return wellFormed;
    }
}

Reencoded reencodeToUTF8(const opc::ByteArray& in, TextBuffer& out) {
    std::u16string text;
    try {
        const qf::i18n::codecvt_string_to_ustring decoder(std::string(), false);
        if (!in.empty()) text = decoder.convert(reinterpret_cast<const char*>(in.data()), in.size());
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        return Reencoded::NotValid;
    } catch (...) {
        return Reencoded::PlainSteps;
    }
    try {
        out = encode("UTF-8", text);
    } catch (...) {
        return Reencoded::PlainSteps;
    }
    return Reencoded::Done;
}

TextBuffer reencodeIllFormedUTF8(const std::uint8_t* data, std::size_t count) {
    const qf::i18n::codecvt_string_to_ustring decoder("UTF-8", true);
    const std::u16string text =
        count == 0 ? std::u16string() : decoder.convert(reinterpret_cast<const char*>(data), count);
    return encode(std::string(), text);
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
