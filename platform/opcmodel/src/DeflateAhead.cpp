#include "DeflateAhead.h"

#include <algorithm>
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

std::size_t readBytes(const void* content, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(content);
    if (position >= bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(count, bytes.size() - static_cast<std::size_t>(position));
    std::memcpy(buffer, bytes.data() + position, n);
    return n;
}

void freeBytes(std::vector<std::uint8_t>& bytes) { std::vector<std::uint8_t>().swap(bytes); }

unsigned threadsForPackages = DeflateAhead::kOneLessThanCores;

}  // namespace

struct DeflateAhead::Job {
    enum class State { Pending, Running, Done, Failed, Forgotten };

    std::vector<std::uint8_t> content;
    Deflated deflated;
    State state = State::Pending;
    bool dropped = false;       // while Running: forget it once deflated
    std::uint64_t charged = 0;  // bytes it counts against the budget
};

/// What one thread deflates with.
struct DeflateAhead::Worker {
    Deflater deflater;
    std::vector<std::uint8_t> scratch;  // deflateBound's worth, before the bytes are copied out
};

DeflateAhead::DeflateAhead(unsigned threads, std::uint64_t budget)
    : threadLimit_(threads), budget_(budget), caller_(std::make_unique<Worker>()) {}

DeflateAhead::~DeflateAhead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void DeflateAhead::setThreadsForNewPackages(unsigned threads) { threadsForPackages = threads; }

unsigned DeflateAhead::threadsForNewPackages() { return threadsForPackages; }

bool DeflateAhead::hasRoom(std::uint64_t size) const {
    if (threadLimit_ == 0 || (started_ && threads_.empty())) return false;
    return held_.load(std::memory_order_relaxed) + size <= budget_;
}

std::shared_ptr<DeflateAhead::Job> DeflateAhead::submit(std::vector<std::uint8_t> content) {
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
    if (count == kOneLessThanCores) {
        // The caller's thread goes on with its own work meanwhile.
        count = std::min(kMostThreads, std::max(1u, std::thread::hardware_concurrency()) - 1);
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
    }
    gathered_.clear();
    gatheredBytes_ = 0;
    queued_.notify_one();
}

void DeflateAhead::work() {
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
            job->deflated.result =
                worker.deflater.deflate(readBytes, &job->content, job->content.size(), worker.scratch);
            // The bytes alone are held, not the bound that deflate wrote into.
            job->deflated.compressed.assign(worker.scratch.begin(), worker.scratch.end());
        } catch (const std::exception&) {
            // Left to the save, which reports what goes wrong there.
            job->deflated.result.size = ~std::uint64_t{0};
        }
        freeBytes(job->content);
    }
    lock.lock();
    for (Job* job : jobs) {
        held_ -= job->charged;
        job->charged = job->deflated.compressed.size();
        held_ += job->charged;
        job->state = job->deflated.result.size == ~std::uint64_t{0} ? Job::State::Failed : Job::State::Done;
        if (job->dropped) forget(*job);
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
            case Job::State::Done:
                out = std::move(job->deflated);
                forget(*job);
                return true;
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
    const std::lock_guard<std::mutex> lock(mutex_);
    if (job->state == Job::State::Running) {
        job->dropped = true;
    } else {
        forget(*job);
    }
}

void DeflateAhead::forget(Job& job) {
    held_ -= job.charged;
    job.charged = 0;
    job.state = Job::State::Forgotten;
    freeBytes(job.content);
    freeBytes(job.deflated.compressed);
}

}  // namespace detail
}  // namespace model
}  // namespace opc
