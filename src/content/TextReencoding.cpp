/*
 * Converts text from one named encoding to another. The general route decodes to UTF-16 and
 * encodes from there, and a stage that meets an unconvertible character starts over tolerantly.
 * reencodeContent first tries a single direct conversion and takes the general route when that one
 * refuses. Other failures come back as false, while exceptions of a tolerant retry reach the
 * caller.
 */
#include "content/TextReencoding.h"

#include <qf/i18n/Codecvt.h>
#include <qf/i18n/CvtExceptions.h>

namespace opc {
namespace qxservices {
namespace detail {

namespace {

std::u16string decode(const std::string& encoding, bool tolerant, const std::uint8_t* in, std::size_t count) {
    // Made before the check for empty input, so that an encoding without a converter fails for
    // empty content too.
    const qf::i18n::codecvt_string_to_ustring converter(encoding, tolerant);
    if (count == 0) {
        return std::u16string();
    }
    return converter.convert(reinterpret_cast<const char*>(in), count);
}

void resizeOutput(opc::ByteArray& out, std::size_t count) { out.resize(count); }
void resizeOutput(ContentBuffer& out, std::size_t count) { out.resizeForOverwrite(count); }

template <class Output>
void encode(const std::string& encoding, bool tolerant, const std::u16string& text, Output& out) {
    const qf::i18n::codecvt_ustring_to_string converter(encoding, tolerant);
    const std::size_t count = text.empty() ? 0 : converter.length(text.data(), text.size());
    resizeOutput(out, count);
    if (!text.empty() && count != 0) {
        // The first resize gives convert room to write; this one sets the final size from what
        // convert returns.
        resizeOutput(out, converter.convert(reinterpret_cast<char*>(out.data()), count, text.data(), text.size()));
    }
}

template <class Output>
bool reencodeThroughUTF16(const std::string& from, const std::string& to, const std::uint8_t* in, std::size_t count,
                          Output& out) {
    std::u16string text;
    try {
        text = decode(from, false, in, count);
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        // Thrown from inside the handler, the tolerant attempt's exceptions pass on.
        text = decode(from, true, in, count);
    } catch (...) {
        return false;
    }

    try {
        encode(to, false, text, out);
    } catch (const qf::i18n::CvtInvalidCharacter&) {
        // The retry sizes and fills out from the start, so nothing the strict attempt left there
        // remains. For Latin-1, a euro sign fails the strict attempt and comes out as ? here.
        encode(to, true, text, out);
    } catch (...) {
        return false;
    }
    return true;
}

enum class DirectResult { Done, Refused, Failed };

/// The one-step conversion, where the i18n library has one and the text converts strictly.
DirectResult reencodeDirectly(const std::string& from, const std::string& to, ContentBuffer& content) {
    try {
        const qf::i18n::codecvt_string_to_string direct(from, to);
        if (!direct.direct()) {
            return DirectResult::Refused;
        }
        const char* const in = reinterpret_cast<const char*>(content.data());
        const std::size_t count = direct.length(in, content.size());
        if (count == std::string::npos) {
            return DirectResult::Refused;
        }
        // Asked only after length has accepted the text: that the conversion keeps bytes does not
        // make ill-formed input convertible.
        if (direct.preservesBytes()) {
            return DirectResult::Done;
        }
        ContentBuffer out;
        out.resizeForOverwrite(count);
        direct.convert(reinterpret_cast<char*>(out.data()), count, in, content.size());
        // Swapped in last, so an exception from convert leaves content as it was.
        content.swap(out);
        return DirectResult::Done;
    } catch (...) {
        // As a strict stage that fails for any other reason than a character.
        return DirectResult::Failed;
    }
}

}  // namespace

bool reencodeText(const std::string& from, const std::string& to, const opc::ByteArray& in, opc::ByteArray& out) {
    return reencodeThroughUTF16(from, to, in.data(), in.size(), out);
}

bool reencodeContent(const std::string& from, const std::string& to, ContentBuffer& content) {
    switch (reencodeDirectly(from, to, content)) {
        case DirectResult::Done: return true;
        case DirectResult::Failed: return false;
        case DirectResult::Refused: break;
    }
    // content is the input of both stages, so the result needs a buffer of its own until they are
    // through.
    ContentBuffer out;
    if (!reencodeThroughUTF16(from, to, content.data(), content.size(), out)) {
        return false;
    }
    content.swap(out);
    return true;
}

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
