#pragma once

#include <opc/InputStream.h>

#include <boost/system/error_code.hpp>

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace opc {
namespace model {
namespace detail {

struct ZipDiscarder {
    void operator()(zip_t* archive) const {
        if (archive) zip_discard(archive);
    }
};
/// An archive that is discarded (nothing written) unless it was closed explicitly.
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const {
        if (file) zip_fclose(file);
    }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

/// A libzip error of one's own, released when it goes.
struct ZipError {
    ZipError() { zip_error_init(&value); }
    ~ZipError() { zip_error_fini(&value); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t value;
};

/// The text of a libzip error code.
std::string zipErrorText(int code);
/// The text of the last error of an archive or an entry being read.
std::string zipErrorText(zip_t* archive);
std::string zipErrorText(zip_file_t* file);
/// The text of an error as libzip gives it: the code's, and the system's where it has one.
std::string zipErrorText(const zip_error_t& error);
/// The system's error code behind a libzip error: the one it carries, else the nearest.
boost::system::error_code systemErrorOf(const zip_error_t& error);
/// The system's error code of a failed read of a content: the one a PackageIOError carries,
/// else errno as the failing call left it.
int readFailureCode(const std::exception& error);

/// Streams one entry of an open archive and checks it as it goes: it never delivers more than
/// the entry's declared size, and the entry's end (length and CRC) is checked as soon as the
/// declared size is reached, so a reader that stops there still learns of a bad entry.
/// Memory stays bounded whatever the entry expands to, and the decompressor is released once
/// the whole entry was delivered and checked. Failures throw InvalidPackage naming the entry
/// and the package, or PackageIOError with the system's error when reading the file failed.
class ZipEntryReader {
public:
    ZipEntryReader(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader&) = delete;
    ZipEntryReader& operator=(const ZipEntryReader&) = delete;

    /// Reads up to count bytes; fewer only at the end of the entry.
    std::size_t read(std::uint8_t* buffer, std::size_t count);

private:
    void open();
    void checkEnd();
    /// error: libzip's, when it has one.
    [[noreturn]] void fail(const std::string& what, const zip_error_t* error = nullptr) const;

    zip_t& archive_;
    std::uint64_t index_;
    std::string entryName_;
    std::string packagePath_;
    std::uint64_t declaredSize_ = 0;
    std::uint64_t position_ = 0;
    bool checked_ = false;
    unsigned failuresBefore_ = 0;  // this thread's failed file reads before the current call
    ZipFilePtr file_;
};

class SpooledContent;
class FastEntryReader;

/// An entry of an open archive as an input stream, opened on the first read and read by a
/// FastEntryReader. Seeking back reopens the entry; skipTo reads forward to a position.
class ZipEntryStream : public opc::InputStream {
public:
    ZipEntryStream(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath);
    ~ZipEntryStream() override;

    void reset() override;
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    bool eof() override { return eof_; }
    void clear() override { eof_ = false; }

    void skipTo(std::uint64_t position);

private:
    zip_t& archive_;
    std::uint64_t index_;
    std::string entryName_;
    std::string packagePath_;
    std::unique_ptr<FastEntryReader> reader_;
    std::uint64_t position_ = 0;
    bool eof_ = false;
};

/// A libzip source that reads spooled content; it must outlive the archive being written.
zip_source_t* makeSpoolSource(zip_t& archive, SpooledContent& spool);

/// A Deflater::Reader over bytes held in memory, in a std::string or a byte vector.
template <class Bytes>
std::size_t readHeldBytes(const void* content, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    const Bytes& bytes = *static_cast<const Bytes*>(content);
    if (position >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - static_cast<std::size_t>(position));
    std::memcpy(buffer, bytes.data() + position, n);
    return n;
}

/// Raw deflate of the pieces of a long content at zlib's default level, through one stream
/// that is reset between pieces: setting up a stream costs more than a small piece.
class Deflater {
public:
    /// Fills buffer from the content's position; returns fewer bytes than asked only at its end.
    using Reader = std::size_t (*)(const void* content, std::uint64_t position, std::uint8_t* buffer,
                                   std::size_t count);
    struct Result {
        std::uint64_t size;  // bytes read from the content
        std::uint32_t crc;
    };

    /// memoryLevel: zlib's memLevel, which also sets how many symbols a block holds.
    explicit Deflater(int memoryLevel = 8);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// Compresses the piece [offset, offset + length) of a longer content into out (replacing
    /// what it held), as a stretch of the content's one raw deflate stream: primed with the
    /// kDeflateWindow bytes before the piece, so that matches reach back into them as they
    /// would in one pass, and, unless it is the last, ended on a byte boundary (an empty
    /// stored block), so that the pieces of a content, concatenated in order, are one valid
    /// stream. A piece that deflate would make larger than stored blocks is written as stored
    /// blocks. The result's size falls short of length only where the content ends early.
    /// Throws std::runtime_error should zlib fail; the reader's exceptions pass through.
    Result deflatePiece(Reader read, const void* content, std::uint64_t offset, std::uint64_t length, bool last,
                        std::vector<std::uint8_t>& out);

private:
    struct Stream;
    /// The most bytes one stored block holds.
    static constexpr std::uint64_t kStoredBlockMost = 65535;
    /// The size of length bytes as stored blocks.
    static std::uint64_t storedPieceSize(std::uint64_t length);
    Result storePiece(Reader read, const void* content, std::uint64_t offset, std::uint64_t length, bool last,
                      std::vector<std::uint8_t>& out);
    void begin();
    int memoryLevel_;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> chunk_;    // content read as it is deflated
    std::vector<std::uint8_t> scratch_;  // a piece deflated, before it is copied out
};

/// Deflated bytes of one content or piece: a buffer of their own, or a stretch of a buffer
/// that holds those of several contents, kept alive by this, so that handing them on copies
/// nothing.
class DeflatedBytes {
public:
    /// The buffer of their own, to write into; a shared stretch is let go.
    std::vector<std::uint8_t>& own() {
        shared_.reset();
        return own_;
    }
    void share(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t offset, std::size_t length) {
        own_ = std::vector<std::uint8_t>();
        shared_ = std::move(buffer);
        offset_ = offset;
        length_ = length;
    }
    const std::uint8_t* data() const { return shared_ ? shared_->data() + offset_ : own_.data(); }
    std::size_t size() const { return shared_ ? length_ : own_.size(); }
    void clear() {
        own_ = std::vector<std::uint8_t>();
        shared_.reset();
    }
    friend bool operator==(const DeflatedBytes& a, const DeflatedBytes& b) {
        return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
    }

private:
    std::vector<std::uint8_t> own_;
    std::shared_ptr<const std::vector<std::uint8_t>> shared_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
};

/// Raw deflate of a whole content at kDeflateLevel, in one call to libdeflate, which deflates
/// faster than zlib's stream and smaller; libdeflate chooses stored blocks where deflating
/// does not pay. Keeps its compressor (made on first use) and its buffer from one content to
/// the next; one a thread.
class WholeDeflater {
public:
    WholeDeflater();
    ~WholeDeflater();
    WholeDeflater(const WholeDeflater&) = delete;
    WholeDeflater& operator=(const WholeDeflater&) = delete;

    /// Compresses the size bytes at data into out (replacing what it held), where they are.
    /// Throws std::runtime_error should libdeflate fail.
    Deflater::Result deflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    /// As above, for a content that is read whole into a buffer first: sizeHint sizes the
    /// buffer, and a content longer than that is read to its end all the same. The reader's
    /// exceptions pass through.
    Deflater::Result deflate(Deflater::Reader read, const void* content, std::uint64_t sizeHint,
                             std::vector<std::uint8_t>& out);

private:
    struct CompressorFree {
        void operator()(libdeflate_compressor* compressor) const;
    };
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
    std::vector<std::uint8_t> content_;  // a content read in; only grown, so never filled with zeros again
};

/// The deflate level that libzip is asked for (its own default is the maximum).
constexpr int kDeflateLevel = 6;
/// The reach of a deflate match back into the bytes before it.
constexpr std::size_t kDeflateWindow = 32 * 1024;
/// Contents up to this size are deflated whole, in one call; longer ones in pieces of
/// kDeflatePiece, on several threads. The pieces depend on the size alone, so the bytes do
/// not depend on the threads.
constexpr std::uint64_t kDeflateWhole = 1024 * 1024;
constexpr std::uint64_t kDeflatePiece = 512 * 1024;

/// Deflates the contents of one archive being written, ahead of its writer (libzip, through
/// source(), or ArchiveWriter, through acquire and release), on the machine's cores: the
/// contents and the pieces of a long content are independent, and the writer copies what
/// they deflate to in order. At most a budget of content bytes (two pieces a thread) is held
/// deflated or being deflated at a time; a piece that the writer asks for before a thread
/// took it is deflated on the caller's thread, which also takes pieces ahead while it waits
/// for one a thread is deflating. The archive's output is the same whatever the threads do.
class DeflatePipeline {
public:
    static constexpr unsigned kOnePerCore = ~0u;
    /// threads: the most threads that deflate beside the caller's (0: the caller's alone).
    explicit DeflatePipeline(unsigned threads = kOnePerCore);
    /// Stops and joins the threads.
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    /// Adds a content to deflate and returns its number (0 for the first, then in order). The
    /// spool (flushed here) or the text must outlive this pipeline.
    std::size_t addSpool(SpooledContent& spool);
    std::size_t addText(const std::string& text);
    /// As addSpool, for a content of up to kDeflateWhole bytes that was deflated already,
    /// whole, as this pipeline deflates one: these bytes are handed over (and should they be
    /// asked for twice, the spool deflated again).
    std::size_t addDeflated(SpooledContent& spool, DeflatedBytes compressed, const Deflater::Result& result);
    /// A content that read gives, of size bytes; an exception from read fails the piece as a
    /// spool's failure does (PackageIOError: a read error with its code; others: internal).
    std::size_t addRead(Deflater::Reader read, const void* content, std::uint64_t size);
    /// A libzip source that hands over the content deflated; the pipeline must outlive the
    /// archive being written.
    zip_source_t* source(zip_t& archive, std::size_t content);
    /// Both steps at once.
    zip_source_t* addSpool(zip_t& archive, SpooledContent& spool) { return source(archive, addSpool(spool)); }
    zip_source_t* addText(zip_t& archive, const std::string& text) { return source(archive, addText(text)); }
    zip_source_t* addDeflated(zip_t& archive, SpooledContent& spool, DeflatedBytes compressed,
                              const Deflater::Result& result) {
        return source(archive, addDeflated(spool, std::move(compressed), result));
    }
    /// The size the content was added with.
    std::uint64_t contentSize(std::size_t content) const;
    /// Starts deflating ahead; call once every content was added, before the pieces are taken.
    void start();

    struct Job;
    /// A piece of a long content, or the whole of one up to kDeflateWhole.
    struct Piece {
        enum class State { Pending, Running, Done, Released };

        const Job* job = nullptr;
        std::uint64_t offset = 0;  // of its first byte in the content
        std::uint64_t length = 0;  // content bytes it holds
        bool last = true;
        State state = State::Pending;
        DeflatedBytes compressed;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;    // content bytes read
        int failure = 0;           // a libzip error code; 0 once deflated
        int systemError = 0;
        bool ahead = false;        // Done when it was added: its bytes are not in inFlight
    };
    /// The content's pieces.
    std::size_t pieceCount(std::size_t content) const;
    /// The piece deflated (by a thread, or here when none took it yet, again if its bytes
    /// were released); its failure is set when it could not be. Pieces are taken in order.
    const Piece& acquire(std::size_t content, std::size_t piece);
    /// Drops the piece's deflated bytes.
    void release(std::size_t content, std::size_t piece);

private:
    static constexpr std::uint64_t kBudget = 8 * 1024 * 1024;
    struct Worker;
    /// held: the content's bytes when they are in memory (else null).
    std::size_t add(Deflater::Reader read, const void* content, const std::uint8_t* held, std::uint64_t size);
    void work();

    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
