#pragma once

#include <opc/InputStream.h>

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    std::uint64_t declaredSize() const { return declaredSize_; }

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

    std::uint64_t position() const { return position_; }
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

}  // namespace detail
}  // namespace model
}  // namespace opc
