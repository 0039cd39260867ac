#include "ReadAhead.h"

#include "PackageImpl.h"
#include "ZipArchive.h"

#include <opc/model/PartName.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace opc {
namespace model {
namespace detail {

ReadAheadContent::ReadAheadContent(std::unique_ptr<std::uint8_t[]> bytes, std::uint64_t size, std::uint64_t good,
                                   std::exception_ptr failure)
    : bytes_(std::move(bytes)), size_(size), good_(good), failure_(std::move(failure)) {}

std::size_t ReadAheadContent::read(std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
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

struct Slot {
    Slot(std::uint64_t i, std::string name, std::uint64_t bytes) : index(i), entryName(std::move(name)), size(bytes) {}

    std::uint64_t index;
    std::string entryName;
    std::uint64_t size;
    SlotState state = SlotState::Pending;
    bool givenUp = false;  // skipped by the caller while a thread inflated it
    std::unique_ptr<ReadAheadContent> content;  // once Done; null when it could not be held
};

/// Reads the entry as a part's plain stream would, in pieces of this size, so that a failure
/// leaves about as many good bytes before it.
constexpr std::size_t kPiece = 64 * 1024;

std::unique_ptr<ReadAheadContent> inflate(zip_t& archive, const Slot& slot, const std::string& packagePath) {
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes.reset(new std::uint8_t[static_cast<std::size_t>(std::max<std::uint64_t>(slot.size, 1))]);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the caller reads it plainly, in pieces
    }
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
        return std::make_unique<ReadAheadContent>(std::move(bytes), slot.size, good, std::current_exception());
    }
    return std::make_unique<ReadAheadContent>(std::move(bytes), slot.size, good, nullptr);
}

}  // namespace

struct ReadAhead::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::size_t next = 0;        // the first slot a thread may still take
    std::size_t asked = 0;       // the slots before it were asked for, or skipped by the caller
    std::uint64_t held = 0;      // inflated bytes of slots running or done
    std::uint64_t budget = 0;
    bool stopping = false;
    std::size_t running = 0;     // threads in work()
    std::string packagePath;
    FileDescriptor file;         // outlives the threads' archives
    std::vector<std::thread> threads;

    void work();
    /// Lets a done slot's bytes go; the lock is held.
    void drop(Slot& slot) {
        slot.content.reset();
        slot.state = SlotState::Taken;
        held -= slot.size;
    }
};

void ReadAhead::Shared::work() {
    zip_error_t error;
    zip_error_init(&error);
    ZipPtr archive = openArchive(file.get(), error);
    zip_error_fini(&error);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (next < slots.size() && slots[next].state != SlotState::Pending) ++next;
        // Without an archive of its own this thread does nothing: the caller reads the parts.
        if (!archive || stopping || next == slots.size()) {
            --running;
            changed.notify_all();
            return;
        }
        const std::size_t at = next;
        Slot& slot = slots[at];
        if (held > 0 && held + slot.size > budget) {
            changed.wait(lock);
            continue;
        }
        ++next;
        slot.state = SlotState::Running;
        held += slot.size;
        lock.unlock();
        std::unique_ptr<ReadAheadContent> content = inflate(*archive, slot, packagePath);
        lock.lock();
        slot.content = std::move(content);
        slot.state = SlotState::Done;
        if (slot.givenUp || !slot.content) drop(slot);
        changed.notify_all();
    }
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
    shared.packagePath = package.path();
    zip_t* reader = package.reader();
    if (!reader) return;
    for (const std::u16string& text : partNames) {
        if (!PartName::isValid(text)) continue;
        std::shared_ptr<PartRecord> record = package.findPart(PartName(text));
        if (!record || record->spool || !record->entryIndex || slots_.count(record.get())) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(reader, *record->entryIndex, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > limits.partLimit) {
            continue;
        }
        slots_.emplace(record.get(), shared.slots.size());
        shared.slots.emplace_back(*record->entryIndex, record->entryName, st.size);
        records_.push_back(std::move(record));
    }
    // The first part is read as soon as the threads start: with one, none would be ahead.
    if (shared.slots.size() >= 2) {
        shared.file = FileDescriptor(::fcntl(package.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
        const std::size_t workers =
            shared.file.valid() ? std::min<std::size_t>(std::max(1u, limits.workers), shared.slots.size() - 1) : 0;
        shared.threads.reserve(workers);
        try {
            for (std::size_t i = 0; i < workers; ++i) {
                {
                    const std::lock_guard<std::mutex> lock(shared.mutex);
                    ++shared.running;
                }
                shared.threads.emplace_back([&shared] { shared.work(); });
            }
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            --shared.running;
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
    if (slot.state == SlotState::Taken || record.spool || record.entryIndex != slot.index) return nullptr;
    // The list is the order of reading: the parts skipped are not read soon, and must not hold
    // the budget that the threads need for the parts after this one.
    for (; shared.asked < found->second; ++shared.asked) {
        Slot& skipped = shared.slots[shared.asked];
        if (skipped.state == SlotState::Pending) skipped.state = SlotState::Taken;
        if (skipped.state == SlotState::Running) skipped.givenUp = true;
        if (skipped.state == SlotState::Done) shared.drop(skipped);
    }
    shared.asked = std::max(shared.asked, found->second + 1);
    while (slot.state == SlotState::Running) shared.changed.wait(lock);
    std::unique_ptr<ReadAheadContent> content;
    if (slot.state == SlotState::Done) {
        content = std::move(slot.content);
        shared.drop(slot);
    }
    slot.state = SlotState::Taken;
    lock.unlock();
    shared.changed.notify_all();
    return content;
}

void ReadAhead::settle() {
    Shared& shared = *shared_;
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.changed.wait(lock, [&shared] {
        const bool busy = std::any_of(shared.slots.begin(), shared.slots.end(),
                                      [](const Slot& slot) { return slot.state == SlotState::Running; });
        const bool more = shared.next < shared.slots.size() &&
                          (shared.held == 0 || shared.held + shared.slots[shared.next].size <= shared.budget);
        return shared.running == 0 || (!busy && !more);
    });
}

}  // namespace detail
}  // namespace model
}  // namespace opc
