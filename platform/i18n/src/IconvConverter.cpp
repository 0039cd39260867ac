#include "Converter.h"

#include <qf/i18n/CvtExceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <iconv.h>

namespace qf {
namespace i18n {
namespace detail {

namespace {

// char16_t holds UTF-16 in the machine's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16 = "UTF-16BE";
#else
constexpr const char* kUtf16 = "UTF-16LE";
#endif

constexpr char16_t kReplacement = 0xFFFD;

std::string errorText(int error) {
    return std::system_category().message(error);
}

[[noreturn]] void throwConversionFailed(const std::string& encoding, int error) {
    throw CvtExceptionBase("Conversion with " + encoding + " failed: " + errorText(error));
}

/// Owns one iconv descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from, const std::string& encoding)
        : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            if (errno == EINVAL) throwUnknownEncoding(encoding);
            throw CvtExceptionBase("Cannot open a converter for " + encoding + ": " + errorText(errno));
        }
    }
    ~IconvHandle() { iconv_close(handle_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    void reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

    /// One iconv call; returns 0 or the errno value of its failure. A null in writes the
    /// shift sequence that returns a stateful encoding to its initial state.
    int run(char** in, std::size_t* inLeft, char** out, std::size_t* outLeft) {
        if (iconv(handle_, in, inLeft, out, outLeft) != static_cast<std::size_t>(-1)) return 0;
        return errno;
    }

private:
    iconv_t handle_;
};

/// Bytes in any encoding iconv knows to UTF-16. Tolerant decoding replaces each byte that
/// iconv refuses, or a truncated sequence at the end, by U+FFFD.
class IconvDecoder final : public Converter {
public:
    IconvDecoder(const std::string& encoding, bool tolerant)
        : Converter(encoding, tolerant), iconv_(kUtf16, encoding.c_str(), encoding) {}

    std::u16string decode(const char* begin, std::size_t count) override {
        if (count == 0) return std::u16string();
        iconv_.reset();
        // Most encodings give at most one code unit per byte; the few that give more grow
        // the text by doubling, which keeps decoding linear.
        std::u16string text(count + 8, u'\0');
        std::size_t used = 0;
        char* in = const_cast<char*>(begin);  // iconv takes char** but does not write the input
        std::size_t inLeft = count;
        for (;;) {
            const int error = convertInto(text, used, &in, &inLeft);
            if (error == 0) break;
            const std::size_t offset = static_cast<std::size_t>(in - begin);
            if (error == EILSEQ && inLeft > 0) {
                if (!tolerant()) throwInvalidInput(encoding(), offset);
                ++in;
                --inLeft;
            } else if (error == EINVAL) {
                if (!tolerant()) throwTruncatedInput(encoding(), offset);
                in += inLeft;
                inLeft = 0;
            } else {
                throwConversionFailed(encoding(), error);
            }
            if (used == text.size()) grow(text);
            text[used++] = kReplacement;
        }
        const int error = convertInto(text, used, nullptr, nullptr);
        if (error != 0) throwConversionFailed(encoding(), error);
        text.resize(used);
        return text;
    }

    std::size_t length(const char16_t*, std::size_t) override { throwConversionFailed(encoding(), ENOTSUP); }
    std::size_t encode(char*, std::size_t, const char16_t*, std::size_t) override {
        throwConversionFailed(encoding(), ENOTSUP);
    }

private:
    static void grow(std::u16string& text) { text.resize(text.size() * 2 + 8); }

    /// Runs iconv into text after its first used code units, growing text while it is too
    /// small; returns 0 or the errno value of any other failure.
    int convertInto(std::u16string& text, std::size_t& used, char** in, std::size_t* inLeft) {
        for (;;) {
            if (used == text.size()) grow(text);
            char* const start = reinterpret_cast<char*>(&text[used]);
            char* out = start;
            std::size_t outLeft = (text.size() - used) * sizeof(char16_t);
            const int error = iconv_.run(in, inLeft, &out, &outLeft);
            used += static_cast<std::size_t>(out - start) / sizeof(char16_t);
            if (error != E2BIG) return error;
            grow(text);
        }
    }

    IconvHandle iconv_;
};

/// Where the encoder's output goes while it measures: a scratch buffer that is counted and
/// reused, so measuring takes no memory in proportion to the text.
class CountingOutput {
public:
    // Large enough that iconv's cost per call does not show, small for short texts.
    explicit CountingOutput(std::size_t count)
        : capacity_(std::min<std::size_t>(32768, count * 4 + 64)), scratch_(new char[capacity_]) {}
    char* cursor() { return scratch_.get() + used_; }
    std::size_t room() const { return capacity_ - used_; }
    void advance(std::size_t n) { used_ += n; }
    void makeRoom(const std::string& encoding) {
        // An empty buffer that is still too small would make the caller loop for ever.
        if (used_ == 0) throwConversionFailed(encoding, E2BIG);
        total_ += used_;
        used_ = 0;
    }
    std::size_t size() const { return total_ + used_; }

private:
    std::size_t capacity_;
    std::unique_ptr<char[]> scratch_;
    std::size_t used_ = 0;
    std::size_t total_ = 0;
};

/// Where the encoder's output goes while it writes: the caller's buffer, never passed.
/// iconv may refuse to write a character when less room is left than the longest character
/// of the encoding takes, even if this one would fit; so once it asks for more room, the
/// rest is written into a scratch buffer and copied over while it fits.
class WritingOutput {
public:
    WritingOutput(char* out, std::size_t outSize) : out_(out), outSize_(outSize) {}
    char* cursor() { return inScratch_ ? scratch_ : out_ + used_; }
    std::size_t room() const { return inScratch_ ? sizeof scratch_ : outSize_ - used_; }
    void advance(std::size_t n) {
        lastAdvance_ = n;
        if (inScratch_) {
            if (n > outSize_ - used_) throwOutputTooSmall(outSize_);
            std::memcpy(out_ + used_, scratch_, n);
        }
        used_ += n;
    }
    void makeRoom(const std::string& encoding) {
        // A scratch buffer that takes nothing would make the caller loop for ever.
        if (inScratch_ && lastAdvance_ == 0) throwConversionFailed(encoding, E2BIG);
        inScratch_ = true;
    }
    std::size_t size() const { return used_; }

private:
    char* out_;
    std::size_t outSize_;
    std::size_t used_ = 0;
    std::size_t lastAdvance_ = 0;
    bool inScratch_ = false;
    char scratch_[64];
};

/// UTF-16 to any encoding iconv knows. Tolerant encoding writes "?" in the target encoding
/// for each character that it cannot hold and for each lone surrogate.
class IconvEncoder final : public Converter {
public:
    IconvEncoder(const std::string& encoding, bool tolerant)
        : Converter(encoding, tolerant), iconv_(encoding.c_str(), kUtf16, encoding) {}

    std::u16string decode(const char*, std::size_t) override { throwConversionFailed(encoding(), ENOTSUP); }

    std::size_t length(const char16_t* begin, std::size_t count) override {
        if (count == 0) return 0;
        CountingOutput output(count);
        encodeInto(output, begin, count);
        return output.size();
    }

    std::size_t encode(char* out, std::size_t outSize, const char16_t* begin, std::size_t count) override {
        if (count == 0) return 0;
        // iconv treats a null output pointer as a request to reset, so give it a real one.
        char none;
        WritingOutput output(out != nullptr ? out : &none, out != nullptr ? outSize : 0);
        encodeInto(output, begin, count);
        return output.size();
    }

private:
    template <class Output>
    void encodeInto(Output& output, const char16_t* begin, std::size_t count) {
        iconv_.reset();
        std::size_t done = 0;
        while (done < count) {
            char* in = reinterpret_cast<char*>(const_cast<char16_t*>(begin + done));
            const std::size_t inBytes = (count - done) * sizeof(char16_t);
            std::size_t inLeft = inBytes;
            const int error = convertInto(output, &in, &inLeft);
            done += (inBytes - inLeft) / sizeof(char16_t);
            if (error == 0) break;
            if ((error != EILSEQ && error != EINVAL) || done >= count) throwConversionFailed(encoding(), error);
            done += skipUnconvertible(begin + done, count - done, done);
            writeReplacement(output);
        }
        const int error = convertInto(output, nullptr, nullptr);
        if (error != 0) throwConversionFailed(encoding(), error);
    }

    /// The number of code units of the character iconv refused at s; throws when strict.
    std::size_t skipUnconvertible(const char16_t* s, std::size_t left, std::size_t offset) const {
        const char16_t u = s[0];
        if (isHighSurrogate(u) && left >= 2 && isLowSurrogate(s[1])) {
            if (!tolerant())
                throwUnencodable(encoding(), 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(s[1]) - 0xDC00));
            return 2;
        }
        if (isSurrogate(u)) {
            if (!tolerant()) throwLoneSurrogate(u, offset);
            return 1;
        }
        if (!tolerant()) throwUnencodable(encoding(), u);
        return 1;
    }

    template <class Output>
    void writeReplacement(Output& output) {
        char16_t question = u'?';
        char* in = reinterpret_cast<char*>(&question);
        std::size_t inLeft = sizeof question;
        // An encoding without "?" loses the character instead.
        const int error = convertInto(output, &in, &inLeft);
        if (error != 0 && error != EILSEQ) throwConversionFailed(encoding(), error);
    }

    template <class Output>
    int convertInto(Output& output, char** in, std::size_t* inLeft) {
        for (;;) {
            char* const start = output.cursor();
            char* out = start;
            std::size_t outLeft = output.room();
            const int error = iconv_.run(in, inLeft, &out, &outLeft);
            output.advance(static_cast<std::size_t>(out - start));
            if (error != E2BIG) return error;
            output.makeRoom(encoding());
        }
    }

    IconvHandle iconv_;
};

}  // namespace

std::unique_ptr<Converter> makeIconvConverter(const std::string& encoding, bool tolerant, Direction direction) {
    if (direction == Direction::Decode) return std::make_unique<IconvDecoder>(encoding, tolerant);
    return std::make_unique<IconvEncoder>(encoding, tolerant);
}

}  // namespace detail
}  // namespace i18n
}  // namespace qf
