#include "FastEntryReader.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace opc {
namespace model {
namespace detail {

namespace {

/// Compressed bytes asked of libzip at a time.
constexpr std::size_t kInput = 128 * 1024;
/// Inflated bytes held for a reader at most, and how far it inflates beyond each read: zlib
/// looks a little past what it was asked for (the next block's header and first code), and a
/// fault found there must be found before that read is delivered.
constexpr std::size_t kWindow = 256 * 1024;
constexpr std::size_t kAhead = 32 * 1024;

bool inflatable(const zip_stat_t& st) {
    const zip_uint64_t needed =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    return (st.valid & needed) == needed && st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE;
}

}  // namespace

/// A deflated entry's compressed bytes, read through libzip and inflated with ISA-L, which
/// computes the CRC as it goes. Reused for entry after entry.
class RawInflater {
public:
    enum class Result {
        Full,     // the room was filled
        Ended,    // the entry ended with its declared length and CRC
        Trouble,  // anything else: bad data, a failed read, too many or too few bytes
    };

    RawInflater() : state_(new inflate_state) {}  // set up by isal_inflate_init, not zeroed

    /// Starts on the entry; false when its compressed bytes cannot be opened.
    bool open(zip_t& archive, std::uint64_t index, const zip_stat_t& st) {
        file_.reset(zip_fopen_index(&archive, index, ZIP_FL_COMPRESSED));
        if (!file_) return false;
        size_ = st.size;
        crc_ = st.crc;
        total_ = 0;
        inputEnded_ = false;
        const std::size_t input = static_cast<std::size_t>(std::min<zip_uint64_t>(kInput, st.comp_size + 1));
        if (input_.size() < input) input_.resize(input);
        inputSize_ = input;
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR;  // a raw deflate stream, with the CRC-32 of what it gives
        state_->next_in = input_.data();
        state_->avail_in = 0;
        return true;
    }

    void close() { file_.reset(); }

    /// Inflates into [out, out + room); produced tells how many bytes it wrote.
    Result inflate(std::uint8_t* out, std::size_t room, std::size_t& produced) {
        inflate_state& state = *state_;
        produced = 0;
        while (room > 0) {
            if (state.avail_in == 0 && !inputEnded_) {
                const zip_int64_t n = zip_fread(file_.get(), input_.data(), inputSize_);
                if (n < 0) return Result::Trouble;
                if (n == 0) inputEnded_ = true;
                state.next_in = input_.data();
                state.avail_in = static_cast<std::uint32_t>(n);
            }
            const std::uint32_t space =
                static_cast<std::uint32_t>(std::min<std::size_t>(room, std::numeric_limits<std::uint32_t>::max()));
            const std::uint32_t inputBefore = state.avail_in;
            state.next_out = out;
            state.avail_out = space;
            const int status = isal_inflate(&state);
            const std::size_t got = space - state.avail_out;
            out += got;
            room -= got;
            produced += got;
            total_ += got;
            if (status != ISAL_DECOMP_OK || total_ > size_) return Result::Trouble;
            if (state.block_state == ISAL_BLOCK_FINISH) {
                return total_ == size_ && state.crc == crc_ ? Result::Ended : Result::Trouble;
            }
            // No step forward: the compressed bytes ended early, or the decoder is stuck.
            if (got == 0 && state.avail_in == inputBefore && (inputEnded_ || state.avail_in > 0))
                return Result::Trouble;
        }
        return Result::Full;
    }

    /// After the room was filled exactly: the entry must end here.
    bool endsHere() {
        std::uint8_t probe[64];
        std::size_t produced;
        return inflate(probe, sizeof probe, produced) == Result::Ended;
    }

private:
    std::unique_ptr<inflate_state> state_;
    ZipFilePtr file_;
    std::vector<std::uint8_t> input_;
    std::size_t inputSize_ = 0;
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t total_ = 0;
    bool inputEnded_ = false;
};

FastEntryReader::FastEntryReader(zip_t& archive, std::uint64_t index, std::string entryName, std::string packagePath)
    : archive_(archive), index_(index), entryName_(std::move(entryName)), packagePath_(std::move(packagePath)) {
    zip_stat_init(&stat_);
    if (zip_stat_index(&archive_, index_, 0, &stat_) != 0 || !inflatable(stat_)) {
        plain_ = std::make_unique<ZipEntryReader>(archive_, index_, entryName_, packagePath_);
        return;
    }
    declaredSize_ = stat_.size;
}

FastEntryReader::~FastEntryReader() = default;

std::size_t FastEntryReader::read(std::uint8_t* buffer, std::size_t count) {
    if (plain_) return plain_->read(buffer, count);
    std::size_t delivered = 0;
    bool fast = false;
    try {
        fast = readFast(buffer, count, delivered);
    } catch (const std::bad_alloc&) {
        // The plain reader needs less memory.
    }
    if (fast) {
        remember(count);
        position_ += delivered;
        return delivered;
    }
    handOver();
    return plain_->read(buffer, count);
}

bool FastEntryReader::readFast(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    if (done_) return true;  // delivered whole and found sound: nothing more
    if (!inflater_) {
        auto inflater = std::make_unique<RawInflater>();
        if (!inflater->open(archive_, index_, stat_)) return false;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, declaredSize_ + kAhead));
        window_.resize(size);
        inflater_ = std::move(inflater);
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, declaredSize_ - position_));
    while (delivered < wanted) {
        if (start_ == end_ && !fill(1)) return false;
        const std::size_t n = std::min(wanted - delivered, end_ - start_);
        if (n == 0) return false;
        std::memcpy(buffer + delivered, window_.data() + start_, n);
        start_ += n;
        delivered += n;
    }
    if (position_ + wanted < declaredSize_) return fill(kAhead);
    // The read that reaches the declared end checks it, as the plain reader's does.
    if (!fill(1) || end_ != start_ || !ended_) return false;
    // The decoder's state and the window are large; let them go as the plain reader does.
    done_ = true;
    inflater_.reset();
    std::vector<std::uint8_t>().swap(window_);
    return true;
}

bool FastEntryReader::fill(std::size_t wanted) {
    while (end_ - start_ < wanted && !ended_) {
        if (end_ == window_.size()) {
            std::memmove(window_.data(), window_.data() + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (end_ == window_.size()) return true;  // as far ahead as it holds
        }
        std::size_t produced = 0;
        const RawInflater::Result result = inflater_->inflate(window_.data() + end_, window_.size() - end_, produced);
        end_ += produced;
        if (result == RawInflater::Result::Trouble) return false;
        if (result == RawInflater::Result::Ended) ended_ = true;
    }
    return true;
}

void FastEntryReader::remember(std::size_t count) {
    if (!reads_.empty() && reads_.back().first == count) {
        ++reads_.back().second;
    } else {
        reads_.emplace_back(count, 1);
    }
}

void FastEntryReader::handOver() {
    inflater_.reset();
    std::vector<std::uint8_t>().swap(window_);
    plain_ = std::make_unique<ZipEntryReader>(archive_, index_, entryName_, packagePath_);
    // The same calls as were made on this reader, so that the plain one stands where it would
    // stand had it been read from the start.
    std::size_t largest = 0;
    for (const auto& run : reads_) largest = std::max(largest, run.first);
    std::vector<std::uint8_t> scratch(std::max<std::size_t>(largest, 1));
    for (const auto& run : reads_) {
        for (std::uint64_t i = 0; i < run.second; ++i) plain_->read(scratch.data(), run.first);
    }
    reads_.clear();
}

WholeEntryInflater::WholeEntryInflater() = default;
WholeEntryInflater::~WholeEntryInflater() = default;

bool WholeEntryInflater::inflate(zip_t& archive, std::uint64_t index, std::uint8_t* out, std::uint64_t size) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(&archive, index, 0, &st) != 0 || !inflatable(st) || st.size != size) return false;
    if (!inflater_) inflater_ = std::make_unique<RawInflater>();
    if (!inflater_->open(archive, index, st)) return false;
    std::size_t produced = 0;
    const RawInflater::Result result = inflater_->inflate(out, static_cast<std::size_t>(size), produced);
    const bool sound = result == RawInflater::Result::Ended ||
                       (result == RawInflater::Result::Full && produced == size && inflater_->endsHere());
    inflater_->close();
    return sound && produced == size;
}

}  // namespace detail
}  // namespace model
}  // namespace opc
