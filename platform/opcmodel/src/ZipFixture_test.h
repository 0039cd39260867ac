#pragma once

// Builds small ZIP files for the package tests, and damages them on purpose.

#include <opc/InputStream.h>
#include <opc/StreamHelper.h>
#include <opc/model/Package.h>
#include <opc/model/PartName.h>

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace testing {

inline std::string readAll(opc::InputStream& in) {
    std::ostringstream out;
    opc::StreamHelper::copyStreamToStream(in, out);
    return out.str();
}

/// The whole content of a part, read from its first byte.
inline std::string contentOf(Package& package, const std::u16string& name) {
    opc::InputStream& in = package.getPart(PartName(name)).getInputStream();
    in.reset();
    return readAll(in);
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

/// Text of words, as long as asked.
inline std::string text(std::size_t size, unsigned seed) {
    static const char* const words[] = {"package ", "part ", "entry ", "folder ", "the ", "of ", "file\n", "zip "};
    std::mt19937 random(seed);
    std::string bytes;
    while (bytes.size() < size) bytes += words[random() % 8];
    bytes.resize(size);
    return bytes;
}

/// What a reader of a part or an entry gets: the bytes of the reads that returned, then the
/// exception that ended the reading (its type and message; empty when none).
struct Outcome {
    std::string bytes;
    std::string failure;
    bool operator==(const Outcome& other) const { return bytes == other.bytes && failure == other.failure; }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.bytes.size() << " bytes, then [" << outcome.failure << "]";
}

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;
};

inline const char* minimalContentTypes() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"
           "</Types>";
}

/// Writes a ZIP with libzip alone; entries in the order given.
inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const ZipEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0);
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

/// The offsets of an entry's central and local headers in a ZIP written by writeZip.
struct EntryHeaders {
    std::size_t central = 0;
    std::size_t local = 0;
};

inline EntryHeaders findEntry(const std::string& bytes, const std::string& name) {
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        const std::size_t length = static_cast<std::uint8_t>(bytes[at + 28]) | (static_cast<std::uint8_t>(bytes[at + 29]) << 8);
        if (bytes.compare(at + 46, length, name) == 0) return EntryHeaders{at, get32(bytes, at + 42)};
    }
    ADD_FAILURE() << "no entry " << name;
    return EntryHeaders{};
}

/// Changes the declared (uncompressed) size of an entry in both of its headers.
inline void setDeclaredSize(std::string& bytes, const std::string& name, std::uint32_t size) {
    const EntryHeaders at = findEntry(bytes, name);
    put32(bytes, at.central + 24, size);
    put32(bytes, at.local + 22, size);
}

/// Changes the declared CRC of an entry in both of its headers.
inline void setDeclaredCRC(std::string& bytes, const std::string& name, std::uint32_t crc) {
    const EntryHeaders at = findEntry(bytes, name);
    put32(bytes, at.central + 16, crc);
    put32(bytes, at.local + 14, crc);
}

inline std::uint32_t declaredCRC(const std::string& bytes, const std::string& name) {
    return get32(bytes, findEntry(bytes, name).central + 16);
}

}  // namespace testing
}  // namespace model
}  // namespace opc
