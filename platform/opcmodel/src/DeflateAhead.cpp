#include "DeflateAhead.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

namespace opc {
namespace model {
namespace detail {

namespace {

// Jobs are handed over and taken by the threads this many content bytes at a time, so that
// the lock is not what small contents wait for.
constexpr std::uint64_t kBatchBytes = 64 * 1024;
// The most bytes of buffers kept for the caller to reuse.
constexpr std::uint64_t kSpareBytes = 4 * 1024 * 1024;

/// Lowers the calling thread's priority: deflating ahead is worth only the time that the
/// caller's thread, and the save's own threads (which deflate what is left), do not need.
void yieldToOtherThreads() {
#if defined(__linux__) && defined(SYS_gettid)
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
#endif
}

unsigned threadsForPackages = DeflateAhead::kHalfTheCores;

}  // namespace

/// Deflated bytes of many jobs, in one block: a thread that gave each job a block of its own
/// would grow its heap a page at a time, and every growth stalls the caller's page faults.
using Slab = std::vector<std::uint8_t>;
constexpr std::size_t kSlabSize = 1024 * 1024;

struct DeflateAhead::Job {
    enum class State { Pending, Running, Done, Failed, Forgotten };

    Buffer content;
    Deflater::Result result{0, 0};
    std::shared_ptr<const Slab> slab;  // holds the deflated bytes once Done
    std::size_t offset = 0;
    std::size_t length = 0;
    State state = State::Pending;
    std::uint64_t charged = 0;  // bytes it counts against the budget
};

/// What one thread deflates with.
struct DeflateAhead::Worker {
    WholeDeflater deflater;
    std::vector<std::uint8_t> scratch;  // deflateBound's worth, before the bytes are copied out
    std::shared_ptr<Slab> slab;
    std::size_t used = 0;

    /// Copies the deflated bytes out of scratch into the slab, a new one when they do not fit.
    void keep(Job& job) {
        if (!slab || slab->size() - used < scratch.size()) {
            slab = std::make_shared<Slab>(std::max(kSlabSize, scratch.size()));
            used = 0;
        }
        std::memcpy(slab->data() + used, scratch.data(), scratch.size());
        job.slab = slab;
        job.offset = used;
        job.length = scratch.size();
        used += scratch.size();
    }
};

DeflateAhead::DeflateAhead(unsigned threads, std::uint64_t budget)
    : threadLimit_(threads), budget_(budget), caller_(std::make_unique<Worker>()) {}

DeflateAhead::~DeflateAhead() { stopThreads(); }

void DeflateAhead::stopThreads() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // No thread is left to read these.
    stopping_ = false;
    started_ = false;
}

void DeflateAhead::setThreadsForNewPackages(unsigned threads) { threadsForPackages = threads; }

unsigned DeflateAhead::threadsForNewPackages() { return threadsForPackages; }

bool DeflateAhead::hasRoom(std::uint64_t size) const {
    if (threadLimit_ == 0 || (started_ && threads_.empty())) return false;
    return held_.load(std::memory_order_relaxed) + size <= budget_;
}

void DeflateAhead::Buffer::resize(std::size_t size) {
    if (size > capacity_) {
        bytes_.reset(new std::uint8_t[size]);
        capacity_ = size;
    }
    size_ = size;
}

DeflateAhead::Buffer DeflateAhead::buffer(std::size_t size) {
    Buffer buffer;
    if (!callerBuffers_.empty()) {
        buffer = std::move(callerBuffers_.back());
        callerBuffers_.pop_back();
    }
    buffer.resize(size);
    return buffer;
}

std::shared_ptr<DeflateAhead::Job> DeflateAhead::submit(Buffer content) {
    if (!hasRoom(content.size())) return nullptr;
    if (!started_) startThreads();
    if (threads_.empty()) return nullptr;
    auto job = std::make_shared<Job>();
    job->charged = content.size();
    job->content = std::move(content);
    held_ += job->charged;
    gatheredBytes_ += job->charged;
    gathered_.push_back(job);
    if (gatheredBytes_ >= kBatchBytes) publish();
    return job;
}

void DeflateAhead::startThreads() {
    constexpr unsigned kMostThreads = 63;
    started_ = true;
    unsigned count = threadLimit_;
    if (count == kHalfTheCores) {
        // Half the cores keep up with a caller that adds small files, and leave it, and
        // whatever else runs, the rest.
        count = std::min(kMostThreads, std::thread::hardware_concurrency() / 2);
    }
    try {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads, or none: what they do not take is left to the save.
    }
}

void DeflateAhead::publish() {
    if (gathered_.empty()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::shared_ptr<Job>& job : gathered_) queue_.push_back(std::move(job));
        for (Buffer& spare : spareBuffers_) callerBuffers_.push_back(std::move(spare));
        spareBuffers_.clear();
        spareBytes_ = 0;
    }
    gathered_.clear();
    gatheredBytes_ = 0;
    queued_.notify_one();
}

void DeflateAhead::work() {
    yieldToOtherThreads();
    Worker worker;
    std::vector<std::shared_ptr<Job>> taken;
    std::vector<Job*> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        taken.clear();
        batch.clear();
        std::uint64_t bytes = 0;
        while (!queue_.empty() && bytes < kBatchBytes) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
            // Dropped, or taken by the caller meanwhile.
            if (taken.back()->state != Job::State::Pending) continue;
            batch.push_back(taken.back().get());
            bytes += taken.back()->content.size();
        }
        // There is more than this thread takes: pass the word on.
        if (!queue_.empty()) queued_.notify_one();
        run(batch, worker, lock);
    }
}

void DeflateAhead::run(const std::vector<Job*>& jobs, Worker& worker, std::unique_lock<std::mutex>& lock) {
    for (Job* job : jobs) job->state = Job::State::Running;
    lock.unlock();
    for (Job* job : jobs) {
        try {
            job->result = worker.deflater.deflate(job->content.data(), job->content.size(), worker.scratch);
            worker.keep(*job);
        } catch (const std::exception&) {
            // Left to the save, which reports what goes wrong there.
            job->slab.reset();
        }
    }
    lock.lock();
    for (Job* job : jobs) {
        if (spareBytes_ + job->content.capacity() <= kSpareBytes) {
            spareBytes_ += job->content.capacity();
            spareBuffers_.push_back(std::move(job->content));
        }
        job->content = Buffer();
        held_ -= job->charged;
        job->charged = job->length;
        held_ += job->charged;
        job->state = job->slab ? Job::State::Done : Job::State::Failed;
    }
    if (callerWaits_) finished_.notify_all();
}

bool DeflateAhead::take(const std::shared_ptr<Job>& job, Deflated& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        switch (job->state) {
            case Job::State::Pending:
                run({job.get()}, *caller_, lock);
                break;
            case Job::State::Running:
                callerWaits_ = true;
                finished_.wait(lock);
                callerWaits_ = false;
                break;
            case Job::State::Done: {
                out.compressed.share(job->slab, job->offset, job->length);
                out.result = job->result;
                forget(*job);
                return true;
            }
            case Job::State::Failed:
            case Job::State::Forgotten:
                forget(*job);
                return false;
        }
    }
}

void DeflateAhead::forgetPending() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Job>& job : gathered_) forget(*job);
    for (const std::shared_ptr<Job>& job : queue_) {
        if (job->state == Job::State::Pending) forget(*job);
    }
    gathered_.clear();
    gatheredBytes_ = 0;
    queue_.clear();
}

void DeflateAhead::drop(const std::shared_ptr<Job>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Rare (a content written to again while it is being deflated): waiting keeps what the
    // jobs hold exact.
    while (job->state == Job::State::Running) {
        callerWaits_ = true;
        finished_.wait(lock);
        callerWaits_ = false;
    }
    forget(*job);
}

void DeflateAhead::forget(Job& job) {
    held_ -= job.charged;
    job.charged = 0;
    job.state = Job::State::Forgotten;
    job.content = Buffer();
    job.slab.reset();
}

}  // namespace detail
}  // namespace model
}  // namespace opc
