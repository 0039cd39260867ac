#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/ContentType.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace opc {
namespace qxservices {
namespace detail {

/// Whether the user's default encoding is UTF-8, so that re-encoding between it and UTF-8
/// changes nothing in well-formed text.
bool defaultEncodingIsUTF8();

/// Whether the content type declares UTF-8 text: "encoding", else "charset", equal to
/// "utf-8" in any letter case.
bool declaresUTF8(const opc::model::ContentType& contentType);

/// Copies in, from its position to its end, into out, in chunks, and says whether what was
/// copied is well-formed UTF-8. Everything is copied either way.
bool copyCheckingUTF8(opc::InputStream& in, opc::OutputStream& out);

/// Bytes in a buffer that is not cleared before it is written.
struct TextBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

/// What reencodeToUTF8 made of some text.
enum class Reencoded {
    Done,        // the text, in UTF-8, is in out
    NotValid,    // the bytes are not valid in the user's encoding; out is untouched
    PlainSteps,  // something else failed: only the text transform itself can say what
};

/// Re-encodes text from the user's default encoding to UTF-8 as the text transform does,
/// but refuses bytes that the strict decoder rejects instead of replacing them.
Reencoded reencodeToUTF8(const opc::ByteArray& in, TextBuffer& out);

/// UTF-8 text that is known to begin an ill-formed sequence, converted to the user's
/// default encoding (UTF-8) as the text transform converts it: each ill-formed sequence
/// becomes U+FFFD. Text before such a point converts to itself, so a caller may pass on the
/// well-formed bytes before it and convert only the rest.
TextBuffer reencodeIllFormedUTF8(const std::uint8_t* data, std::size_t count);

}  // namespace detail
}  // namespace qxservices
}  // namespace opc
