#include "ZipArchive.h"

#include "Spool.h"

#include <opc/model/Exceptions.h>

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

std::string zipErrorText(zip_file_t* file) { return zip_file_strerror(file); }

ZipEntryReader::ZipEntryReader(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath)
    : archive_(archive), index_(index), entryName_(std::move(entryName)), packagePath_(std::move(packagePath)) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(&archive_, index_, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        fail(zipErrorText(&archive_));
    }
    declaredSize_ = st.size;
}

ZipEntryReader::~ZipEntryReader() = default;

void ZipEntryReader::fail(const std::string& what) const {
    throw InvalidPackage("Could not read entry " + entryName_ + " of package " + packagePath_ + ": " + what);
}

void ZipEntryReader::open() {
    file_.reset(zip_fopen_index(&archive_, index_, 0));
    if (!file_) fail(zipErrorText(&archive_));
}

std::size_t ZipEntryReader::read(std::uint8_t* buffer, std::size_t count) {
    if (checked_) return 0;  // the whole entry was delivered and found sound
    if (!file_) open();
    const std::uint64_t left = declaredSize_ - position_;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    std::size_t delivered = 0;
    while (delivered < wanted) {
        const zip_int64_t n = zip_fread(file_.get(), buffer + delivered, wanted - delivered);
        if (n < 0) fail(zipErrorText(file_.get()));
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
    if (n < 0) fail(zipErrorText(file_.get()));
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
    if (!reader_) reader_ = std::make_unique<ZipEntryReader>(archive_, index_, entryName_, packagePath_);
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
        } catch (const std::exception&) {
            zip_error_set(&state->error, ZIP_ER_READ, errno);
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

Deflater::Deflater() : stream_(std::make_unique<Stream>()) {}

Deflater::~Deflater() = default;

Deflater::Result Deflater::deflate(Reader read, const void* content, std::uint64_t sizeHint,
                                   std::vector<std::uint8_t>& out) {
    z_stream& z = stream_->z;
    if (!stream_->ready) {
        if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflate setup failed");
        stream_->ready = true;
        chunk_.resize(64 * 1024);
    } else if (deflateReset(&z) != Z_OK) {
        throw std::runtime_error("deflate reset failed");
    }
    const uLong hint = static_cast<uLong>(std::min<std::uint64_t>(sizeHint, std::numeric_limits<uLong>::max() / 2));
    out.resize(deflateBound(&z, hint));
    std::size_t produced = 0;
    Result result{0, static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0))};
    bool last = false;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && !last) {
            const std::size_t n = read(content, result.size, chunk_.data(), chunk_.size());
            last = n < chunk_.size();
            result.crc = static_cast<std::uint32_t>(crc32(result.crc, chunk_.data(), static_cast<uInt>(n)));
            result.size += n;
            z.next_in = chunk_.data();
            z.avail_in = static_cast<uInt>(n);
        }
        // The content may be longer than the hint said.
        if (out.size() - produced < 64) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 4096));
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max()));
        const uInt before = z.avail_out;
        status = ::deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error("deflate failed");
    }
    out.resize(produced);
    return result;
}

struct DeflatePipeline::Job {
    Job(Deflater::Reader r, const void* c, std::uint64_t hint) : read(r), content(c), sizeHint(hint) {}
    enum class State { Pending, Running, Done, Released };

    Deflater::Reader read;
    const void* content;
    std::uint64_t sizeHint;
    State state = State::Pending;
    std::vector<std::uint8_t> compressed;
    Deflater::Result result{0, 0};
    std::uint64_t compressedSize = 0;
    int failure = 0;  // a libzip error code; 0 once deflated
    int systemError = 0;

    /// Runs without the lock: only the thread that moved the job to Running touches it.
    void run(Deflater& deflater) {
        failure = 0;
        try {
            result = deflater.deflate(read, content, sizeHint, compressed);
            compressedSize = compressed.size();
        } catch (const PackageIOError&) {
            failure = ZIP_ER_READ;
            systemError = errno;
        } catch (const std::exception&) {
            failure = ZIP_ER_INTERNAL;
        }
    }
};

struct DeflatePipeline::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Job>> jobs;
    std::size_t next = 0;           // the first job a thread may still take
    std::uint64_t inFlight = 0;     // content bytes of jobs running or held deflated
    bool stopping = false;
    Deflater callerDeflater;        // for the jobs that the caller's thread runs
    std::vector<std::thread> threads;

    /// Runs a pending or released job with the lock let go meanwhile; lock is held on entry
    /// and on return.
    void run(Job& job, Deflater& deflater, std::unique_lock<std::mutex>& lock) {
        job.state = Job::State::Running;
        inFlight += job.sizeHint;
        lock.unlock();
        job.run(deflater);
        lock.lock();
        job.state = Job::State::Done;
        changed.notify_all();
    }
};

DeflatePipeline::DeflatePipeline() : shared_(std::make_unique<Shared>()) {}

DeflatePipeline::~DeflatePipeline() {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    for (std::thread& thread : shared_->threads) thread.join();
}

void DeflatePipeline::start() {
    // Threads pay off only for many contents; a few are deflated as libzip asks for them.
    constexpr std::size_t kMinimumJobs = 16;
    constexpr unsigned kMostThreads = 4;
    if (shared_->jobs.size() < kMinimumJobs || !shared_->threads.empty()) return;
    const unsigned count = std::min(kMostThreads, std::max(1u, std::thread::hardware_concurrency()));
    try {
        for (unsigned i = 0; i < count; ++i) shared_->threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // No more threads: the caller's thread deflates what the others do not.
    }
}

void DeflatePipeline::work() {
    Deflater deflater;
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        while (shared.next < shared.jobs.size() && shared.jobs[shared.next]->state != Job::State::Pending)
            ++shared.next;
        if (shared.stopping || shared.next == shared.jobs.size()) return;
        Job& job = *shared.jobs[shared.next];
        if (shared.inFlight > 0 && shared.inFlight + job.sizeHint > kBudget) {
            shared.changed.wait(lock);
            continue;
        }
        ++shared.next;
        shared.run(job, deflater, lock);
    }
}

DeflatePipeline::Job& DeflatePipeline::acquire(std::size_t index, bool bytes) {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    Job& job = *shared.jobs[index];
    for (;;) {
        if (job.state == Job::State::Done) return job;
        // Released after a successful run: the figures are still right.
        if (job.state == Job::State::Released && !bytes && job.failure == 0) return job;
        if (job.state == Job::State::Running) {
            shared.changed.wait(lock);
            continue;
        }
        shared.run(job, shared.callerDeflater, lock);
        return job;
    }
}

void DeflatePipeline::release(std::size_t index) {
    Shared& shared = *shared_;
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        Job& job = *shared.jobs[index];
        if (job.state != Job::State::Done) return;
        std::vector<std::uint8_t>().swap(job.compressed);
        job.state = Job::State::Released;
        shared.inFlight -= job.sizeHint;
    }
    shared.changed.notify_all();
}

namespace {

/// One entry of a DeflatePipeline as libzip sees it.
struct DeflatedSourceState {
    DeflatedSourceState(DeflatePipeline& p, std::size_t i) : pipeline(p), index(i) { zip_error_init(&error); }
    ~DeflatedSourceState() { zip_error_fini(&error); }
    DeflatedSourceState(const DeflatedSourceState&) = delete;
    DeflatedSourceState& operator=(const DeflatedSourceState&) = delete;

    DeflatePipeline& pipeline;
    std::size_t index;
    DeflatePipeline::Job* open = nullptr;  // between open and close
    std::size_t position = 0;
    zip_error_t error;
};

/// The job deflated, or null with the error set.
DeflatePipeline::Job* acquireJob(DeflatedSourceState& state, bool bytes) {
    DeflatePipeline::Job& job = state.pipeline.acquire(state.index, bytes);
    if (job.failure == 0) return &job;
    zip_error_set(&state.error, job.failure, job.systemError);
    state.pipeline.release(state.index);
    return nullptr;
}

zip_int64_t deflatedSourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<DeflatedSourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        state->open = acquireJob(*state, true);
        state->position = 0;
        return state->open ? 0 : -1;
    case ZIP_SOURCE_READ: {
        if (!state->open) {
            zip_error_set(&state->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        const std::vector<std::uint8_t>& bytes = state->open->compressed;
        const std::size_t n =
            static_cast<std::size_t>(std::min<zip_uint64_t>(length, bytes.size() - state->position));
        if (n > 0) std::memcpy(data, bytes.data() + state->position, n);
        state->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        // Only the figures are needed from here on, which the job keeps.
        state->open = nullptr;
        state->pipeline.release(state->index);
        return 0;
    case ZIP_SOURCE_STAT: {
        DeflatePipeline::Job* job = acquireJob(*state, false);
        if (!job) return -1;
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = job->result.size;
        st->comp_size = job->compressedSize;
        st->crc = job->result.crc;
        st->comp_method = ZIP_CM_DEFLATE;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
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

std::size_t readText(const void* content, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    const auto& text = *static_cast<const std::string*>(content);
    if (position >= text.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, text.size() - static_cast<std::size_t>(position));
    std::memcpy(buffer, text.data() + position, n);
    return n;
}

}  // namespace

zip_source_t* DeflatePipeline::add(zip_t& archive, Deflater::Reader read, const void* content, std::uint64_t size) {
    shared_->jobs.push_back(std::make_unique<Job>(read, content, size));
    auto state = std::make_unique<DeflatedSourceState>(*this, shared_->jobs.size() - 1);
    // The source owns its state and frees it through ZIP_SOURCE_FREE.
    zip_source_t* source = zip_source_function(&archive, deflatedSourceCallback, state.get());
    if (source) state.release();
    return source;
}

zip_source_t* DeflatePipeline::addSpool(zip_t& archive, SpooledContent& spool) {
    // Flushed now, the spool is only read from here on, by any thread.
    spool.flush();
    return add(archive, readSpool, &spool, spool.size());
}

zip_source_t* DeflatePipeline::addText(zip_t& archive, const std::string& text) {
    return add(archive, readText, &text, text.size());
}

}  // namespace detail
}  // namespace model
}  // namespace opc
