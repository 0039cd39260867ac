#include "ReadAhead.h"

#include "FastEntryReader.h"
#include "PackageImpl.h"
#include "ZipArchive.h"

#include <opc/model/PartName.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace opc {
namespace model {
namespace detail {

InflatedContent::InflatedContent(std::unique_ptr<std::uint8_t[]> bytes, std::uint64_t size, std::uint64_t good,
                                 std::exception_ptr failure)
    : bytes_(std::move(bytes)), size_(size), good_(good), failure_(std::move(failure)) {}

boost::optional<std::size_t> InflatedContent::read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    const std::uint64_t left = position < size_ ? size_ - position : 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    // The plain reader checks the entry's end in the read that reaches it, also for an empty one.
    if (failure_ && (position + wanted > good_ || position + wanted == size_)) std::rethrow_exception(failure_);
    if (wanted > 0) std::memcpy(buffer, bytes_.get() + position, wanted);
    if (position + wanted == size_) bytes_.reset();
    return wanted;
}

namespace {

enum class SlotState { Pending, Running, Done, Taken };

/// Inflated bytes of a streamed part.
struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

struct Slot {
    Slot(std::uint64_t i, std::string name, std::uint64_t bytes, bool stream, std::uint64_t reserved)
        : index(i), entryName(std::move(name)), size(bytes), streamed(stream), reserve(reserved) {}

    std::uint64_t index;
    std::string entryName;
    std::uint64_t size;
    bool streamed;
    std::uint64_t reserve;  // of the budget, from Running until Taken
    SlotState state = SlotState::Pending;  // Done: no thread works on it any more
    bool givenUp = false;  // no reader comes for it: skipped, or its streamed reader went
    std::unique_ptr<InflatedContent> content;  // inflated whole, once Done; null when it could not be held

    // A streamed part: the chunks inflated and not yet read, in order, then the failure met
    // after them once the thread ended it.
    std::deque<Chunk> ready;
    unsigned chunks = 0;  // being filled, ready or being read
    std::exception_ptr failure;
    bool ended = false;  // its last chunk is ready
    bool handedOut = false;
};

/// Reads the entry as a part's plain stream would, in pieces of this size, so that a failure
/// leaves about as many good bytes before it.
constexpr std::size_t kPiece = 64 * 1024;

std::unique_ptr<InflatedContent> inflate(zip_t& archive, const Slot& slot, const std::string& packagePath,
                                         WholeEntryInflater& fast) {
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes.reset(new std::uint8_t[static_cast<std::size_t>(std::max<std::uint64_t>(slot.size, 1))]);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the caller reads it plainly, in pieces
    }
    try {
        if (fast.inflate(archive, slot.index, bytes.get(), slot.size))
            return std::make_unique<InflatedContent>(std::move(bytes), slot.size, slot.size, nullptr);
    } catch (const std::bad_alloc&) {
        // Read plainly below.
    }
    // Whatever went wrong, the plain reader meets it again, and its bytes and failure are the
    // ones to keep.
    std::uint64_t good = 0;
    try {
        ZipEntryReader reader(archive, slot.index, slot.entryName, packagePath);
        for (;;) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, slot.size - good));
            const std::size_t n = reader.read(bytes.get() + good, wanted);
            good += n;
            if (n < wanted || good == slot.size) break;
        }
    } catch (...) {
        // Kept for the caller, who meets it where a plain read would have.
        return std::make_unique<InflatedContent>(std::move(bytes), slot.size, good, std::current_exception());
    }
    return std::make_unique<InflatedContent>(std::move(bytes), slot.size, good, nullptr);
}

}  // namespace

struct ReadAhead::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable idle;  // a thread began to wait, or ended (for settle)
    std::vector<Slot> slots;
    std::size_t next = 0;        // the first slot a thread may still take
    std::size_t asked = 0;       // the slots before it were asked for, or skipped by the caller
    std::uint64_t held = 0;      // reserved by slots running, done, or streamed and not yet let go
    std::uint64_t budget = 0;
    std::size_t chunk = 0;
    unsigned chunksHeld = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> spare;  // chunks read, kept for the next ones
    bool stopping = false;
    std::size_t running = 0;     // threads in work()
    std::size_t waiting = 0;     // of them, waiting for room or for the caller
    std::string packagePath;
    FileDescriptor file;         // outlives the threads' archives
    std::vector<std::thread> threads;

    /// claimed: a slot made Running for this thread before it started, or slots.size().
    void work(std::size_t claimed);
    /// Inflates a streamed slot chunk by chunk as its reader takes them, until its end, a
    /// failure, or nobody wants it; the lock is held on entry and on return.
    void stream(zip_t& archive, Slot& slot, std::unique_lock<std::mutex>& lock);
    /// This thread no longer works on the slot; the lock is held.
    void leave(Slot& slot) {
        slot.state = SlotState::Done;
        if (slot.givenUp || (!slot.streamed && !slot.content)) release(slot);
        changed.notify_all();
    }
    /// Lets a slot's bytes and its reserve go; the lock is held.
    void release(Slot& slot) {
        slot.content.reset();
        while (!slot.ready.empty()) {
            giveBack(slot, std::move(slot.ready.front().bytes));
            slot.ready.pop_front();
        }
        slot.state = SlotState::Taken;
        held -= slot.reserve;
    }
    /// A streamed slot's chunk was read; the lock is held.
    void giveBack(Slot& slot, std::unique_ptr<std::uint8_t[]> bytes) {
        --slot.chunks;
        if (spare.size() < chunksHeld) spare.push_back(std::move(bytes));
        changed.notify_all();
    }
    void wait(std::unique_lock<std::mutex>& lock) {
        ++waiting;
        idle.notify_all();
        changed.wait(lock);
        --waiting;
    }
};

namespace {

/// A streamed part's bytes, read as its thread inflates them. Lets the part go when destroyed.
class StreamedContent : public ReadAheadContent {
public:
    StreamedContent(std::shared_ptr<ReadAhead::Shared> shared, std::size_t slot)
        : shared_(std::move(shared)), slot_(slot), size_(shared_->slots[slot].size) {}

    ~StreamedContent() override {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        letGo();
    }

    boost::optional<std::size_t> read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) override {
        // Once a read threw, the bytes it took are gone: every later read throws as well.
        if (failed_) std::rethrow_exception(failed_);
        const std::uint64_t left = position < size_ ? size_ - position : 0;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
        for (std::size_t delivered = 0; delivered < wanted;) {
            if (offset_ == current_.size && !nextChunk()) return boost::none;
            const std::size_t n = std::min(wanted - delivered, current_.size - offset_);
            std::memcpy(buffer + delivered, current_.bytes.get() + offset_, n);
            delivered += n;
            offset_ += n;
        }
        if (position + wanted == size_ && !finished_) finish();
        return wanted;
    }

private:
    /// Hands the chunk read back and waits for the next one; false when none comes: the
    /// thread left the part before its end. Throws the failure the thread met after the bytes.
    bool nextChunk() {
        ReadAhead::Shared& shared = *shared_;
        std::unique_lock<std::mutex> lock(shared.mutex);
        Slot& slot = shared.slots[slot_];
        if (current_.bytes) shared.giveBack(slot, std::move(current_.bytes));
        current_ = Chunk();
        offset_ = 0;
        shared.changed.wait(lock, [&slot] { return !slot.ready.empty() || slot.ended || slot.state != SlotState::Running; });
        if (!slot.ready.empty()) {
            current_ = std::move(slot.ready.front());
            slot.ready.pop_front();
            return true;
        }
        if (!slot.ended || !slot.failure) return false;
        failed_ = slot.failure;
        letGo();
        std::rethrow_exception(failed_);
    }

    /// All bytes were read. A failure always came before the last of them: the read that
    /// reaches the end checks it, and throws instead of delivering them.
    void finish() {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        finished_ = true;
        letGo();
    }

    /// The lock is held.
    void letGo() {
        ReadAhead::Shared& shared = *shared_;
        Slot& slot = shared.slots[slot_];
        if (current_.bytes) shared.giveBack(slot, std::move(current_.bytes));
        current_ = Chunk();
        offset_ = 0;
        if (slot.givenUp) return;
        slot.givenUp = true;
        if (slot.state == SlotState::Done) shared.release(slot);
        shared.changed.notify_all();
    }

    std::shared_ptr<ReadAhead::Shared> shared_;
    std::size_t slot_;
    std::uint64_t size_;
    Chunk current_;
    std::size_t offset_ = 0;
    bool finished_ = false;
    std::exception_ptr failed_;
};

}  // namespace

void ReadAhead::Shared::work(std::size_t claimed) {
    zip_error_t error;
    zip_error_init(&error);
    ZipPtr archive = openArchive(file.get(), error);
    zip_error_fini(&error);
    WholeEntryInflater fast;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        std::size_t at = claimed;
        claimed = slots.size();
        if (at == slots.size()) {
            while (next < slots.size() && slots[next].state != SlotState::Pending) ++next;
            // Without an archive of its own this thread does nothing: the caller reads the parts.
            if (!archive || stopping || next == slots.size()) {
                --running;
                changed.notify_all();
                idle.notify_all();
                return;
            }
            Slot& slot = slots[next];
            // A streamed part beyond the next one would hold its chunks long before its reader
            // comes, and gain nothing: its thread could not get further ahead than they hold.
            const bool farAhead = slot.streamed && next > asked;
            if (farAhead || (held > 0 && held + slot.reserve > budget)) {
                wait(lock);
                continue;
            }
            at = next++;
            slot.state = SlotState::Running;
            held += slot.reserve;
        }
        Slot& slot = slots[at];
        if (!archive) {
            leave(slot);
        } else if (slot.streamed) {
            stream(*archive, slot, lock);
        } else {
            lock.unlock();
            std::unique_ptr<InflatedContent> content = inflate(*archive, slot, packagePath, fast);
            lock.lock();
            slot.content = std::move(content);
            leave(slot);
        }
    }
}

void ReadAhead::Shared::stream(zip_t& archive, Slot& slot, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<FastEntryReader> reader;
    std::uint64_t done = 0;
    for (;;) {
        while (slot.chunks >= chunksHeld && !slot.givenUp && !stopping) wait(lock);
        if (slot.givenUp || stopping) break;
        Chunk filled;
        if (!spare.empty()) {
            filled.bytes = std::move(spare.back());
            spare.pop_back();
        }
        ++slot.chunks;
        lock.unlock();
        if (!filled.bytes) filled.bytes.reset(new (std::nothrow) std::uint8_t[chunk]);
        std::exception_ptr failure;
        bool last = false;
        if (filled.bytes) {
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, slot.size - done));
            try {
                if (!reader) reader = std::make_unique<FastEntryReader>(archive, slot.index, slot.entryName, packagePath);
                while (filled.size < room) {
                    const std::size_t wanted = std::min(kPiece, room - filled.size);
                    const std::size_t n = reader->read(filled.bytes.get() + filled.size, wanted);
                    filled.size += n;
                    if (n < wanted) break;
                }
            } catch (...) {
                // Kept for the reader, who meets it after the good bytes, where a plain read would.
                failure = std::current_exception();
            }
            done += filled.size;
            last = failure || filled.size < room || done == slot.size;
        }
        lock.lock();
        if (!filled.bytes) {
            --slot.chunks;  // the reader reads the rest plainly
            break;
        }
        slot.ready.push_back(std::move(filled));
        if (last) {
            slot.failure = failure;
            slot.ended = true;
            break;
        }
        changed.notify_all();
    }
    leave(slot);
}

ReadAhead::Limits ReadAhead::defaultLimits() {
    // Inflating small parts is quick next to creating their files: a few threads keep ahead.
    constexpr unsigned kMostWorkers = 4;
    const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    return Limits{std::min(kMostWorkers, machine), 32u * 1024 * 1024, 8u * 1024 * 1024};
}

ReadAhead::ReadAhead(PackageImpl& package, const std::vector<std::u16string>& partNames, const Limits& limits)
    : package_(package), generation_(package.archiveGeneration()), shared_(std::make_shared<Shared>()) {
    Shared& shared = *shared_;
    shared.budget = limits.budget;
    shared.chunk = std::max<std::size_t>(1, (limits.chunk + kPiece - 1) / kPiece) * kPiece;
    shared.chunksHeld = std::max(1u, limits.chunksHeld);
    shared.packagePath = package.path();
    zip_t* reader = package.reader();
    if (!reader) return;
    for (const std::u16string& text : partNames) {
        if (!PartName::isValid(text)) continue;
        std::shared_ptr<PartRecord> record = package.findPart(PartName(text));
        if (!record || record->spool || !record->entryIndex || slots_.count(record.get())) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(reader, *record->entryIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        const bool streamed = st.size > limits.partLimit;
        const std::uint64_t reserve =
            streamed ? std::min<std::uint64_t>(st.size, std::uint64_t{shared.chunk} * shared.chunksHeld) : st.size;
        slots_.emplace(record.get(), shared.slots.size());
        shared.slots.emplace_back(*record->entryIndex, record->entryName, st.size, streamed, reserve);
        records_.push_back(std::move(record));
    }
    if (shared.slots.empty()) return;
    // The first part is read as soon as the threads start: a whole one is read plainly by then,
    // a streamed one is claimed for the first thread, so that its reading overlaps too.
    const bool claimFirst = shared.slots.front().streamed;
    const std::size_t ahead = shared.slots.size() - (claimFirst ? 0 : 1);
    if (ahead > 0) {
        shared.file = FileDescriptor(::fcntl(package.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
        const std::size_t workers =
            shared.file.valid() ? std::min<std::size_t>(std::max(1u, limits.workers), ahead) : 0;
        shared.threads.reserve(workers);
        try {
            for (std::size_t i = 0; i < workers; ++i) {
                std::size_t claimed = shared.slots.size();
                {
                    const std::lock_guard<std::mutex> lock(shared.mutex);
                    ++shared.running;
                    if (i == 0 && claimFirst) {
                        claimed = 0;
                        shared.next = 1;
                        shared.slots[0].state = SlotState::Running;
                        shared.held += shared.slots[0].reserve;
                    }
                }
                shared.threads.emplace_back([&shared, claimed] { shared.work(claimed); });
            }
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            --shared.running;
            if (shared.threads.empty() && claimFirst) {
                shared.slots[0].state = SlotState::Pending;
                shared.held -= shared.slots[0].reserve;
                shared.next = 0;
            }
            // No more threads: the caller reads what the others do not.
        }
    }
    package.setReadAhead(this);
}

ReadAhead::~ReadAhead() {
    package_.clearReadAhead(this);
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    for (std::thread& thread : shared_->threads) thread.join();
}

std::unique_ptr<ReadAheadContent> ReadAhead::take(const PartRecord& record) {
    const auto found = slots_.find(&record);
    if (found == slots_.end() || package_.archiveGeneration() != generation_) return nullptr;
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    Slot& slot = shared.slots[found->second];
    if (slot.state == SlotState::Taken || slot.givenUp || slot.handedOut || record.spool ||
        record.entryIndex != slot.index) {
        return nullptr;
    }
    // The list is the order of reading: the parts skipped are not read soon, and must not hold
    // the budget that the threads need for the parts after this one.
    for (; shared.asked < found->second; ++shared.asked) {
        Slot& skipped = shared.slots[shared.asked];
        if (skipped.state == SlotState::Pending) skipped.state = SlotState::Taken;
        if (skipped.state == SlotState::Running) skipped.givenUp = true;
        if (skipped.state == SlotState::Done) shared.release(skipped);
    }
    shared.asked = std::max(shared.asked, found->second + 1);
    std::unique_ptr<ReadAheadContent> content;
    if (slot.streamed) {
        if (slot.state == SlotState::Pending) {
            slot.state = SlotState::Taken;
        } else {
            slot.handedOut = true;
            content = std::make_unique<StreamedContent>(shared_, found->second);
        }
    } else {
        while (slot.state == SlotState::Running) shared.changed.wait(lock);
        if (slot.state == SlotState::Done) {
            content = std::move(slot.content);
            shared.release(slot);
        }
        slot.state = SlotState::Taken;
    }
    lock.unlock();
    shared.changed.notify_all();
    return content;
}

void ReadAhead::settle() {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.idle.wait(lock, [&shared] { return shared.waiting == shared.running; });
}

}  // namespace detail
}  // namespace model
}  // namespace opc
