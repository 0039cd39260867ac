#pragma once

#include <opc/InputStream.h>

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

/// The text of a libzip error code.
std::string zipErrorText(int code);
/// The text of the last error of an archive or an entry being read.
std::string zipErrorText(zip_t* archive);
std::string zipErrorText(zip_file_t* file);

/// Streams one entry of an open archive and checks it as it goes: it never delivers more than
/// the entry's declared size, and the entry's end (length and CRC) is checked as soon as the
/// declared size is reached, so a reader that stops there still learns of a bad entry.
/// Memory stays bounded whatever the entry expands to, and the decompressor is released once
/// the whole entry was delivered and checked. Failures throw InvalidPackage naming the entry
/// and the package.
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
    [[noreturn]] void fail(const std::string& what) const;

    zip_t& archive_;
    std::uint64_t index_;
    std::string entryName_;
    std::string packagePath_;
    std::uint64_t declaredSize_ = 0;
    std::uint64_t position_ = 0;
    bool checked_ = false;
    ZipFilePtr file_;
};

class SpooledContent;

/// An entry of an open archive as an input stream, opened on the first read. Seeking back
/// reopens the entry; skipTo reads forward to a position.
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
    std::unique_ptr<ZipEntryReader> reader_;
    std::uint64_t position_ = 0;
    bool eof_ = false;
};

/// A libzip source that reads spooled content; it must outlive the archive being written.
zip_source_t* makeSpoolSource(zip_t& archive, SpooledContent& spool);

/// Raw deflate at zlib's default level through one stream that is reset between entries:
/// libzip sets up a stream per entry, which costs more than compressing a small part.
class Deflater {
public:
    /// Fills buffer from the content's position; returns fewer bytes than asked only at its end.
    using Reader = std::size_t (*)(const void* content, std::uint64_t position, std::uint8_t* buffer,
                                   std::size_t count);
    struct Result {
        std::uint64_t size;  // bytes read from the content
        std::uint32_t crc;
    };

    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    /// Compresses the whole content into out (replacing what it held); sizeHint sizes out.
    /// Throws std::runtime_error should zlib fail; the reader's exceptions pass through.
    Result deflate(Reader read, const void* content, std::uint64_t sizeHint, std::vector<std::uint8_t>& out);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> chunk_;
};

/// Parts up to this size are deflated by a DeflatePipeline, in memory, instead of by libzip.
constexpr std::uint64_t kDeflaterPartLimit = 1024 * 1024;
/// The deflate level that libzip is asked for (its own default is the maximum).
constexpr int kDeflateLevel = 6;

/// Deflates the contents of one archive being written, ahead of libzip, on a few threads:
/// the contents are independent, so this is where the time of many small parts goes. At
/// most kBudget bytes of contents are held deflated at a time; an entry that libzip asks for
/// before a thread took it is deflated on the caller's thread. The archive's output is the
/// same whatever the threads do.
class DeflatePipeline {
public:
    DeflatePipeline();
    /// Stops and joins the threads.
    ~DeflatePipeline();
    DeflatePipeline(const DeflatePipeline&) = delete;
    DeflatePipeline& operator=(const DeflatePipeline&) = delete;

    /// A libzip source that hands over the content deflated. The spool (flushed here) or the
    /// text must outlive the archive being written, and so must this pipeline.
    zip_source_t* addSpool(zip_t& archive, SpooledContent& spool);
    zip_source_t* addText(zip_t& archive, const std::string& text);
    /// Starts deflating ahead; call once every content was added, before zip_close.
    void start();

    struct Job;
    /// The job deflated (by a thread, or here when none took it yet); with bytes false, a job
    /// whose deflated bytes were released already is returned for its figures.
    Job& acquire(std::size_t index, bool bytes);
    /// Drops the job's deflated bytes; its figures stay.
    void release(std::size_t index);

private:
    static constexpr std::uint64_t kBudget = 8 * 1024 * 1024;
    zip_source_t* add(zip_t& archive, Deflater::Reader read, const void* content, std::uint64_t size);
    void work();

    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
