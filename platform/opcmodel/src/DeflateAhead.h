#pragma once

#include "ZipArchive.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace opc {
namespace model {
namespace detail {

/// Deflates contents that are complete on threads beside the caller's while the caller goes
/// on, so that a save can hand libzip the deflated bytes instead of deflating them then. The
/// threads (half the cores by default) run at a lower priority, so that they take only time
/// that the caller's thread does not need. Each
/// content is deflated whole, exactly as DeflatePipeline deflates one of up to kDeflateWhole
/// bytes, so that the archive's bytes do not depend on which of the two did it. At most a
/// budget of bytes (copies waiting to be deflated, and deflated bytes held) is taken at a
/// time; a content that does not fit is refused and left to the save.
class DeflateAhead {
public:
    static constexpr std::uint64_t kBudget = 96 * 1024 * 1024;
    static constexpr unsigned kHalfTheCores = ~0u;

    struct Job;

    /// Bytes to deflate; not cleared when made or resized, since they are then overwritten.
    class Buffer {
    public:
        std::uint8_t* data() { return bytes_.get(); }
        const std::uint8_t* data() const { return bytes_.get(); }
        std::size_t size() const { return size_; }
        std::size_t capacity() const { return capacity_; }
        /// Makes it size bytes long; what it held is lost.
        void resize(std::size_t size);

    private:
        std::unique_ptr<std::uint8_t[]> bytes_;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    struct Deflated {
        DeflatedBytes compressed;
        Deflater::Result result{0, 0};
    };

    /// threads: the most threads that deflate (0: none, every content is refused). They start
    /// on the first content submitted.
    explicit DeflateAhead(unsigned threads = kHalfTheCores, std::uint64_t budget = kBudget);
    /// Stops and joins the threads.
    ~DeflateAhead();

    /// The threads that the packages made from now on deflate ahead with (0: none, so that
    /// their saves deflate everything); for tests. Not thread-safe.
    static void setThreadsForNewPackages(unsigned threads);
    static unsigned threadsForNewPackages();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    /// Whether a content of that size would be taken now.
    bool hasRoom(std::uint64_t size) const;
    /// A buffer of size bytes to copy a content into for submit: one a thread is done with,
    /// when there is one, so that the caller's thread does not allocate what others free.
    Buffer buffer(std::size_t size);
    /// Queues a copy of a content for deflating; null when it is refused. Small contents are
    /// handed to the threads a few at a time.
    std::shared_ptr<Job> submit(Buffer content);
    /// The job's deflated bytes, once deflated (here, if no thread took it yet); the job is
    /// done with then. False when it could not be deflated.
    bool take(const std::shared_ptr<Job>& job, Deflated& out);
    /// Forgets the jobs that no thread took yet (take then refuses them), so that the save
    /// deflates those on every core rather than take on the caller's thread alone.
    void forgetPending();
    /// Lets the threads go once they are done with the jobs they took; the next submit starts
    /// them again. A save calls it once it took every job, so that a package that waits for
    /// its next change holds no threads.
    void stopThreads();
    /// Forgets a job whose content changed: it is not deflated if no thread took it yet (else
    /// this waits for the thread), and its bytes go.
    void drop(const std::shared_ptr<Job>& job);

private:
    struct Worker;
    void startThreads();
    /// Hands the jobs gathered so far to the threads.
    void publish();
    /// Deflates pending jobs; the lock is let go meanwhile.
    void run(const std::vector<Job*>& jobs, Worker& worker, std::unique_lock<std::mutex>& lock);
    /// Lock held.
    void forget(Job& job);
    void work();

    unsigned threadLimit_;
    std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable queued_;    // a job waits for a thread, or the threads must stop
    std::condition_variable finished_;  // a job was deflated
    std::deque<std::shared_ptr<Job>> queue_;
    bool callerWaits_ = false;
    bool stopping_ = false;
    std::atomic<std::uint64_t> held_{0};  // bytes the jobs hold
    // The caller's alone: the threads' lock is taken once for a few small contents.
    std::vector<std::shared_ptr<Job>> gathered_;
    std::uint64_t gatheredBytes_ = 0;
    std::vector<Buffer> callerBuffers_;
    // Buffers the threads are done with, for the caller to take when it hands jobs over.
    std::vector<Buffer> spareBuffers_;
    std::uint64_t spareBytes_ = 0;
    bool started_ = false;
    std::unique_ptr<Worker> caller_;  // for the jobs that take finds still waiting
    std::vector<std::thread> threads_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
