#include "ZipArchive.h"

#include "Spool.h"

#include <opc/model/Exceptions.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace detail
}  // namespace model
}  // namespace opc
