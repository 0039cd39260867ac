#include "ZipArchive.h"

#include "FastEntryReader.h"
#include "PackageFile.h"
#include "Spool.h"

#include <opc/model/Exceptions.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace opc {
namespace model {
namespace detail {

std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string zipErrorText(zip_t* archive) { return zip_strerror(archive); }

std::string zipErrorText(const zip_error_t& error) {
    // libzip formats the text into the error, so a copy is formatted.
    zip_error_t copy;
    zip_error_init(&copy);
    zip_error_set(&copy, zip_error_code_zip(&error), zip_error_code_system(&error));
    std::string text = zip_error_strerror(&copy);
    zip_error_fini(&copy);
    return text;
}

boost::system::error_code systemErrorOf(const zip_error_t& error) {
    int code = zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
    if (code == 0) code = zip_error_code_zip(&error) == ZIP_ER_MEMORY ? ENOMEM : EIO;
    return boost::system::error_code(code, boost::system::system_category());
}

int readFailureCode(const std::exception& error) {
    const int code = errno;
    const auto* io = dynamic_cast<const PackageIOError*>(&error);
    return io ? io->getErrorCode().value() : code;
}

std::string zipErrorText(zip_file_t* file) { return zip_file_strerror(file); }

namespace {

/// Whether libzip's error says that reading the package's file failed.
bool isFileReadError(const zip_error_t* error) {
    return error && zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0 &&
           (zip_error_code_zip(error) == ZIP_ER_READ || zip_error_code_zip(error) == ZIP_ER_SEEK);
}

/// libzip's text for a read of the file that failed with the system's error.
std::string readErrorText(int system) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, ZIP_ER_READ, system);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

ZipEntryReader::ZipEntryReader(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath)
    : archive_(archive), index_(index), entryName_(std::move(entryName)), packagePath_(std::move(packagePath)) {
    zip_stat_t st;
    zip_stat_init(&st);
    failuresBefore_ = FileReadFailures::onThisThread().count;
    if (zip_stat_index(&archive_, index_, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        fail(zipErrorText(&archive_), zip_get_error(&archive_));
    }
    declaredSize_ = st.size;
}

ZipEntryReader::~ZipEntryReader() = default;

void ZipEntryReader::fail(const std::string& what, const zip_error_t* error) const {
    const std::string context = "Could not read entry " + entryName_ + " of package " + packagePath_ + ": ";
    if (isFileReadError(error)) {
        throw PackageIOError(context + what, boost::system::error_code(zip_error_code_system(error),
                                                                       boost::system::system_category()));
    }
    const FileReadFailures& failures = FileReadFailures::onThisThread();
    if (failures.count != failuresBefore_) {
        // libzip lost the reason on its way up: give the failed read's.
        throw PackageIOError(context + readErrorText(failures.lastError),
                             boost::system::error_code(failures.lastError, boost::system::system_category()));
    }
    throw InvalidPackage(context + what);
}

void ZipEntryReader::open() {
    failuresBefore_ = FileReadFailures::onThisThread().count;
    file_.reset(zip_fopen_index(&archive_, index_, 0));
    if (!file_) fail(zipErrorText(&archive_), zip_get_error(&archive_));
}

std::size_t ZipEntryReader::read(std::uint8_t* buffer, std::size_t count) {
    if (checked_) return 0;  // the whole entry was delivered and found sound
    if (!file_) open();
    const std::uint64_t left = declaredSize_ - position_;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    std::size_t delivered = 0;
    failuresBefore_ = FileReadFailures::onThisThread().count;
    while (delivered < wanted) {
        const zip_int64_t n = zip_fread(file_.get(), buffer + delivered, wanted - delivered);
        if (n < 0) fail(zipErrorText(file_.get()), zip_file_get_error(file_.get()));
        if (n == 0) fail("the entry is shorter than its declared size");
        delivered += static_cast<std::size_t>(n);
    }
    position_ += delivered;
    if (position_ == declaredSize_) checkEnd();
    return delivered;
}

void ZipEntryReader::checkEnd() {
    if (checked_) return;
    // libzip checks the length and the CRC only when a read finds the end, so look for it.
    std::uint8_t probe;
    const zip_int64_t n = zip_fread(file_.get(), &probe, 1);
    if (n < 0) fail(zipErrorText(file_.get()), zip_file_get_error(file_.get()));
    if (n > 0) fail("the entry holds more bytes than its declared size");
    checked_ = true;
    // The decompressor's state is large; a package whose every part was read to its end must
    // not keep one per part.
    file_.reset();
}


ZipEntryStream::ZipEntryStream(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath)
    : archive_(archive), index_(index), entryName_(std::move(entryName)), packagePath_(std::move(packagePath)) {}

ZipEntryStream::~ZipEntryStream() = default;

void ZipEntryStream::reset() {
    reader_.reset();
    position_ = 0;
    eof_ = false;
}

std::size_t ZipEntryStream::read(std::uint8_t* buffer, std::size_t count) {
    if (!reader_) reader_ = std::make_unique<FastEntryReader>(archive_, index_, entryName_, packagePath_);
    const std::size_t n = reader_->read(buffer, count);
    position_ += n;
    if (n < count) eof_ = true;
    return n;
}

void ZipEntryStream::skipTo(std::uint64_t position) {
    if (position < position_) reset();
    std::vector<std::uint8_t> scratch(64 * 1024);
    while (position_ < position) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), position - position_));
        if (read(scratch.data(), want) < want) break;
    }
}

namespace {

struct SpoolSourceState {
    SpooledContent& spool;
    std::uint64_t position = 0;
    zip_error_t error;
};

zip_int64_t spoolSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<SpoolSourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        state->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        try {
            const std::size_t n = state->spool.readAt(state->position, static_cast<std::uint8_t*>(data),
                                                      static_cast<std::size_t>(length));
            state->position += n;
            return static_cast<zip_int64_t>(n);
        } catch (const std::exception& error) {
            zip_error_set(&state->error, ZIP_ER_READ, readFailureCode(error));
            return -1;
        }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = state->spool.size();
        st->valid |= ZIP_STAT_SIZE;
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&state->error);
        delete state;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

zip_source_t* makeSpoolSource(zip_t& archive, SpooledContent& spool) {
    spool.flush();
    // The source owns its state and frees it through ZIP_SOURCE_FREE.
    auto state = std::make_unique<SpoolSourceState>(SpoolSourceState{spool, 0, {}});
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(&archive, spoolSourceCallback, state.get());
    if (source) state.release();
    return source;
}

struct Deflater::Stream {
    z_stream z{};
    bool ready = false;
    ~Stream() {
        if (ready) deflateEnd(&z);
    }
};

Deflater::Deflater(int memoryLevel) : memoryLevel_(memoryLevel), stream_(std::make_unique<Stream>()) {}

Deflater::~Deflater() = default;

void Deflater::begin() {
    z_stream& z = stream_->z;
    if (!stream_->ready) {
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, memoryLevel_, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflate setup failed");
        stream_->ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        throw std::runtime_error("deflate reset failed");
    }
}

Deflater::Result Deflater::deflatePiece(Reader read, const void* content, std::uint64_t offset,
                                        std::uint64_t length, bool last, std::vector<std::uint8_t>& out) {
    begin();
    z_stream& z = stream_->z;
    // Each piece starts its blocks anew, which costs some bytes a piece; searching twice as
    // far for matches as level 6 does (a chain of 256) wins more than that back, on threads
    // that have the time. The reset above restores the level's own settings.
    if (deflateTune(&z, 8, 16, 128, 256) != Z_OK) throw std::runtime_error("deflate setup failed");
    chunk_.resize(64 * 1024);
    const std::size_t windowSize = static_cast<std::size_t>(std::min<std::uint64_t>(offset, kDeflateWindow));
    Result result{0, static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))};
    if (windowSize > 0) {
        if (read(content, offset - windowSize, chunk_.data(), windowSize) < windowSize) return result;
        if (deflateSetDictionary(&z, chunk_.data(), static_cast<uInt>(windowSize)) != Z_OK)
            throw std::runtime_error("deflate setup failed");
    }
    // Deflated into scratch and then copied, so that a piece held for libzip holds its bytes
    // alone, not the bound. The bound does not count the flush's empty block; the loop grows
    // scratch should it fall short.
    scratch_.resize(std::max<std::size_t>(scratch_.size(), deflateBound(&z, static_cast<uLong>(length)) + 16));
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t produced = 0;
    bool readAll = false;
    for (;;) {
        if (z.avail_in == 0 && !readAll) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), length - result.size));
            const std::size_t n = read(content, offset + result.size, chunk_.data(), want);
            if (n < want) return result;
            result.crc = static_cast<std::uint32_t>(crc32(result.crc, chunk_.data(), static_cast<uInt>(n)));
            result.size += n;
            readAll = result.size == length;
            z.next_in = chunk_.data();
            z.avail_in = static_cast<uInt>(n);
        }
        if (scratch_.size() - produced < 64)
            scratch_.resize(scratch_.size() + std::max<std::size_t>(scratch_.size() / 2, 4096));
        z.next_out = scratch_.data() + produced;
        z.avail_out = static_cast<uInt>(scratch_.size() - produced);
        const int status = ::deflate(&z, readAll ? flush : Z_NO_FLUSH);
        produced += scratch_.size() - produced - z.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
        // A flush is complete once deflate left room in the output.
        if (readAll && !last && z.avail_in == 0 && z.avail_out > 0) break;
    }
    if (produced > storedPieceSize(length)) return storePiece(read, content, offset, length, last, out);
    out.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(produced));
    return result;
}

std::uint64_t Deflater::storedPieceSize(std::uint64_t length) {
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (length + kStoredBlockMost - 1) / kStoredBlockMost);
    return length + 5 * blocks;
}

// Incompressible bytes cost less as deflate's stored blocks of the largest size than as
// zlib's blocks, which it ends at every buffer of symbols. The piece still starts and ends
// on a byte boundary, and the next piece is primed from the content, so the pieces join.
Deflater::Result Deflater::storePiece(Reader read, const void* content, std::uint64_t offset, std::uint64_t length,
                                      bool last, std::vector<std::uint8_t>& out) {
    Result result{0, static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))};
    out.resize(static_cast<std::size_t>(storedPieceSize(length)));
    std::size_t at = 0;
    do {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kStoredBlockMost, length - result.size));
        const bool final = last && result.size + n == length;
        out[at++] = final ? 1 : 0;  // BFINAL, BTYPE 00 (stored), then padding to the byte
        out[at++] = static_cast<std::uint8_t>(n & 0xFF);
        out[at++] = static_cast<std::uint8_t>(n >> 8);
        out[at++] = static_cast<std::uint8_t>(~n & 0xFF);
        out[at++] = static_cast<std::uint8_t>((~n >> 8) & 0xFF);
        if (read(content, offset + result.size, out.data() + at, n) < n) {
            out.clear();
            return result;
        }
        result.crc = static_cast<std::uint32_t>(crc32(result.crc, out.data() + at, static_cast<uInt>(n)));
        result.size += n;
        at += n;
    } while (result.size < length);
    return result;
}

void WholeDeflater::CompressorFree::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

WholeDeflater::WholeDeflater() = default;

WholeDeflater::~WholeDeflater() = default;

Deflater::Result WholeDeflater::deflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    if (!compressor_) {
        compressor_.reset(libdeflate_alloc_compressor(kDeflateLevel));
        if (!compressor_) throw std::runtime_error("deflate setup failed");
    }
    const std::uint8_t none = 0;
    if (size == 0) data = &none;  // an empty buffer may have no address
    out.resize(libdeflate_deflate_compress_bound(compressor_.get(), size));
    const std::size_t produced = libdeflate_deflate_compress(compressor_.get(), data, size, out.data(), out.size());
    // Not with the bound; but nothing written must never pass for the content deflated.
    if (produced == 0) throw std::runtime_error("deflate failed");
    out.resize(produced);
    return Deflater::Result{size, static_cast<std::uint32_t>(libdeflate_crc32(0, data, size))};
}

Deflater::Result WholeDeflater::deflate(Deflater::Reader read, const void* content, std::uint64_t sizeHint,
                                        std::vector<std::uint8_t>& out) {
    // A byte more than the hint: a content of that size is read in one call, and one that is
    // longer is seen to be.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint, kDeflateWhole)) + 1;
    std::size_t held = 0;
    for (;;) {
        if (content_.size() < held + want) content_.resize(held + want);
        const std::size_t n = read(content, held, content_.data() + held, want);
        held += n;
        if (n < want) break;
        want = std::max<std::size_t>(held / 2, 64 * 1024);
    }
    return deflate(content_.data(), held, out);
}

struct DeflatePipeline::Job {
    Deflater::Reader read;
    const void* content;
    const std::uint8_t* held;  // the content's bytes, when they are in memory, deflated there
    std::uint64_t size;
    std::vector<Piece> pieces;  // made once, never resized
};

/// What one thread deflates with.
struct DeflatePipeline::Worker {
    WholeDeflater wholeDeflater;
    // Pieces of long contents take zlib's largest blocks, as libzip's deflate did for them.
    Deflater pieceDeflater{MAX_MEM_LEVEL};

    /// Runs without the lock: only the thread that moved the piece to Running touches it.
    void run(Piece& piece) {
        piece.failure = 0;
        piece.systemError = 0;
        const Job& job = *piece.job;
        try {
            if (job.pieces.size() == 1) {
                const Deflater::Result result =
                    job.held ? wholeDeflater.deflate(job.held, static_cast<std::size_t>(job.size), piece.compressed.own())
                             : wholeDeflater.deflate(job.read, job.content, job.size, piece.compressed.own());
                piece.size = result.size;
                piece.crc = result.crc;
                return;
            }
            const Deflater::Result result =
                pieceDeflater.deflatePiece(job.read, job.content, piece.offset, piece.length, piece.last, piece.compressed.own());
            // A content that ends before its recorded size: the pieces after this one would
            // not follow on.
            if (result.size < piece.length) piece.failure = ZIP_ER_READ;
            piece.size = result.size;
            piece.crc = result.crc;
        } catch (const PackageIOError& error) {
            piece.failure = ZIP_ER_READ;
            piece.systemError = error.getErrorCode().value();
        } catch (const std::exception&) {
            piece.failure = ZIP_ER_INTERNAL;
        }
    }
};

struct DeflatePipeline::Shared {
    explicit Shared(unsigned t) : threadLimit(t) {}

    std::mutex mutex;
    // Apart, so that a piece deflated wakes the caller alone and room in the budget one
    // thread at a time: with many small pieces, waking every thread costs more than deflating.
    std::condition_variable room;  // a thread may find a piece it can take
    std::condition_variable done;  // a piece was deflated while the caller waits
    bool callerWaits = false;
    unsigned idle = 0;              // threads waiting for room
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<Piece*> order;      // every piece, in the order libzip asks for them
    std::size_t next = 0;           // the first piece a thread may still take
    std::uint64_t inFlight = 0;     // content bytes of pieces running or held deflated
    std::uint64_t budget = kBudget;
    unsigned threadLimit;
    bool stopping = false;
    Worker caller;                  // for the pieces that the caller's thread runs
    std::vector<std::thread> threads;

    /// The next pending piece if the budget lets one more be held; lock held.
    Piece* takeable() {
        while (next < order.size() && order[next]->state != Piece::State::Pending) ++next;
        if (next == order.size()) return nullptr;
        Piece* piece = order[next];
        if (inFlight > 0 && inFlight + piece->length > budget) return nullptr;
        return piece;
    }

    void begin(Piece& piece) {
        piece.state = Piece::State::Running;
        inFlight += piece.length;
    }

    void finish(Piece& piece) { piece.state = Piece::State::Done; }

    /// Runs a pending or released piece with the lock let go meanwhile; lock is held on entry
    /// and on return.
    void run(Piece& piece, Worker& worker, std::unique_lock<std::mutex>& lock) {
        begin(piece);
        lock.unlock();
        worker.run(piece);
        lock.lock();
        finish(piece);
        if (callerWaits) done.notify_one();
    }
};

DeflatePipeline::DeflatePipeline(unsigned threads) : shared_(std::make_unique<Shared>(threads)) {}

DeflatePipeline::~DeflatePipeline() {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->room.notify_all();
    for (std::thread& thread : shared_->threads) thread.join();
}

void DeflatePipeline::start() {
    // Threads pay off only for many pieces or much content; a few small ones are deflated
    // as libzip asks for them.
    constexpr std::size_t kMinimumPieces = 16;
    constexpr unsigned kMostThreads = 64;
    Shared& shared = *shared_;
    if (!shared.threads.empty() || shared.threadLimit == 0) return;
    std::size_t pending = 0;
    std::uint64_t total = 0;
    bool longContent = false;
    for (const Piece* piece : shared.order) {
        if (piece->state != Piece::State::Pending) continue;  // deflated before it was added
        ++pending;
        total += piece->length;
        longContent = longContent || !piece->last;
    }
    if (pending < 2 || (pending < kMinimumPieces && total < kDeflateWhole)) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned limit = shared.threadLimit == kOnePerCore ? std::min(kMostThreads, cores) : shared.threadLimit;
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(limit, pending));
    // Two pieces of a long content a thread: one being deflated, one done and waiting for
    // libzip to take it. Small contents keep threads busy with less.
    if (longContent) shared.budget = std::max<std::uint64_t>(kBudget, 2 * std::uint64_t{count} * kDeflatePiece);
    try {
        for (unsigned i = 0; i < count; ++i) shared.threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads: the caller's thread deflates what the others do not.
    }
}

void DeflatePipeline::work() {
    // Small pieces are taken a few at a time, so that the lock is not what they wait for.
    constexpr std::uint64_t kBatchBytes = 64 * 1024;
    Worker worker;
    std::vector<Piece*> batch;
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        if (shared.stopping) return;
        Piece* piece = shared.takeable();
        if (!piece) {
            if (shared.next == shared.order.size()) return;
            ++shared.idle;
            shared.room.wait(lock);
            --shared.idle;
            continue;
        }
        batch.clear();
        std::uint64_t bytes = 0;
        // A batch is finished as a whole, so a large piece never joins small ones: whoever
        // waits for a small one would wait for the large one too.
        do {
            ++shared.next;
            shared.begin(*piece);
            batch.push_back(piece);
            bytes += piece->length;
        } while ((piece = shared.takeable()) != nullptr && bytes + piece->length <= kBatchBytes);
        // There may be room for more than these: pass the word on.
        if (shared.idle > 0 && shared.takeable()) shared.room.notify_one();
        lock.unlock();
        for (Piece* taken : batch) worker.run(*taken);
        lock.lock();
        for (Piece* taken : batch) shared.finish(*taken);
        if (shared.callerWaits) shared.done.notify_one();
    }
}

std::size_t DeflatePipeline::pieceCount(std::size_t content) const { return shared_->jobs[content]->pieces.size(); }

const DeflatePipeline::Piece& DeflatePipeline::acquire(std::size_t content, std::size_t index) {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    Piece& piece = shared.jobs[content]->pieces[index];
    for (;;) {
        switch (piece.state) {
        case Piece::State::Done:
            return piece;
        case Piece::State::Pending:
        case Piece::State::Released:
            shared.run(piece, shared.caller, lock);
            return piece;
        case Piece::State::Running: {
            // Rather than wait for the thread that has it, deflate one that is still to come,
            // unless that one is longer: the wait for a short piece is shorter than that.
            Piece* ahead = shared.takeable();
            if (ahead && ahead->length <= piece.length) {
                ++shared.next;
                shared.run(*ahead, shared.caller, lock);
            } else {
                shared.callerWaits = true;
                shared.done.wait(lock);
                shared.callerWaits = false;
            }
            break;
        }
        }
    }
}

void DeflatePipeline::release(std::size_t content, std::size_t index) {
    Shared& shared = *shared_;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        Piece& piece = shared.jobs[content]->pieces[index];
        if (piece.state != Piece::State::Done) return;
        piece.compressed.clear();
        piece.state = Piece::State::Released;
        if (!piece.ahead) shared.inFlight -= piece.length;
        piece.ahead = false;
        // Threads wait until a piece's worth is free, not for each small piece's bytes.
        wake = shared.idle > 0 && shared.inFlight + kDeflatePiece <= shared.budget;
    }
    if (wake) shared.room.notify_one();
}

namespace {

/// One entry of a DeflatePipeline as libzip sees it: the deflated pieces of its content, in
/// order, and the figures of those delivered.
struct DeflatedSourceState {
    DeflatedSourceState(DeflatePipeline& p, std::size_t c, std::uint64_t s) : pipeline(p), content(c), size(s) {
        zip_error_init(&error);
    }
    ~DeflatedSourceState() { zip_error_fini(&error); }
    DeflatedSourceState(const DeflatedSourceState&) = delete;
    DeflatedSourceState& operator=(const DeflatedSourceState&) = delete;

    /// Moves to the piece after the current one, or past the last; false with the error set
    /// should it not deflate.
    bool advance() {
        if (current) {
            crc = piece == 0 ? current->crc
                             : static_cast<std::uint32_t>(crc32_combine(crc, current->crc, static_cast<z_off_t>(current->size)));
            delivered += current->size;
            compressedSize += current->compressed.size();
            pipeline.release(content, piece);
            current = nullptr;
            if (++piece == pipeline.pieceCount(content)) {
                complete = true;
                return true;
            }
        }
        const DeflatePipeline::Piece& next = pipeline.acquire(content, piece);
        if (next.failure != 0) {
            zip_error_set(&error, next.failure, next.systemError);
            pipeline.release(content, piece);
            return false;
        }
        current = &next;
        position = 0;
        return true;
    }

    DeflatePipeline& pipeline;
    std::size_t content;
    std::uint64_t size;                             // as recorded, until the whole was delivered
    const DeflatePipeline::Piece* current = nullptr;  // between open and close
    std::size_t piece = 0;
    std::size_t position = 0;                       // in the current piece's bytes
    std::uint32_t crc = 0;
    std::uint64_t delivered = 0;
    std::uint64_t compressedSize = 0;
    bool open = false;
    bool complete = false;
    zip_error_t error;
};

zip_int64_t deflatedSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<DeflatedSourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        state->piece = 0;
        state->delivered = 0;
        state->compressedSize = 0;
        state->complete = false;
        state->open = state->advance();
        return state->open ? 0 : -1;
    case ZIP_SOURCE_READ: {
        if (!state->open) {
            zip_error_set(&state->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        while (state->current && state->position == state->current->compressed.size()) {
            if (!state->advance()) return -1;
        }
        if (!state->current) return 0;
        const DeflatedBytes& bytes = state->current->compressed;
        const std::size_t n =
            static_cast<std::size_t>(std::min<zip_uint64_t>(length, bytes.size() - state->position));
        std::memcpy(data, bytes.data() + state->position, n);
        state->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        if (state->current) state->pipeline.release(state->content, state->piece);
        state->current = nullptr;
        state->open = false;
        return 0;
    case ZIP_SOURCE_STAT: {
        // libzip asks before it reads, for the size alone, and after, for the figures.
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->comp_method = ZIP_CM_DEFLATE;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
        st->size = state->size;
        if (state->complete) {
            st->size = state->delivered;
            st->comp_size = state->compressedSize;
            st->crc = state->crc;
            st->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
        }
        return 0;
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_FREE:
        std::unique_ptr<DeflatedSourceState>{state};  // frees it
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

std::size_t readSpool(const void* content, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    return static_cast<const SpooledContent*>(content)->readAt(position, buffer, count);
}

}  // namespace

std::size_t DeflatePipeline::add(Deflater::Reader read, const void* content, const std::uint8_t* held,
                                 std::uint64_t size) {
    Shared& shared = *shared_;
    auto job = std::make_unique<Job>(Job{read, content, held, size, {}});
    // The pieces depend on the size alone; a content no longer than one is one piece, read
    // and deflated as it comes.
    const std::uint64_t count = size <= kDeflateWhole ? 1 : (size + kDeflatePiece - 1) / kDeflatePiece;
    job->pieces.resize(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        Piece& piece = job->pieces[static_cast<std::size_t>(i)];
        piece.job = job.get();
        piece.offset = i * kDeflatePiece;
        piece.length = count == 1 ? size : std::min(kDeflatePiece, size - piece.offset);
        piece.last = i + 1 == count;
    }
    // Grown as push_back grows it: reserving for each content would copy the order each time.
    for (Piece& piece : job->pieces) shared.order.push_back(&piece);
    shared.jobs.push_back(std::move(job));
    return shared.jobs.size() - 1;
}

zip_source_t* DeflatePipeline::source(zip_t& archive, std::size_t content) {
    auto state = std::make_unique<DeflatedSourceState>(*this, content, contentSize(content));
    // The source owns its state and frees it through ZIP_SOURCE_FREE.
    zip_source_t* source = zip_source_function(&archive, deflatedSourceCallback, state.get());
    if (source) state.release();
    return source;
}

std::uint64_t DeflatePipeline::contentSize(std::size_t content) const { return shared_->jobs[content]->size; }

std::size_t DeflatePipeline::addSpool(SpooledContent& spool) {
    // Flushed now, the spool is only read from here on, by any thread.
    spool.flush();
    return add(readSpool, &spool, nullptr, spool.size());
}

std::size_t DeflatePipeline::addText(const std::string& text) {
    return add(readHeldBytes<std::string>, &text, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::size_t DeflatePipeline::addRead(Deflater::Reader read, const void* content, std::uint64_t size) {
    return add(read, content, nullptr, size);
}

std::size_t DeflatePipeline::addDeflated(SpooledContent& spool, DeflatedBytes compressed,
                                         const Deflater::Result& result) {
    const std::size_t content = addSpool(spool);
    if (spool.size() > kDeflateWhole || result.size != spool.size()) return content;
    Piece& piece = shared_->jobs.back()->pieces.front();
    piece.compressed = std::move(compressed);
    piece.size = result.size;
    piece.crc = result.crc;
    piece.ahead = true;
    piece.state = Piece::State::Done;
    return content;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
