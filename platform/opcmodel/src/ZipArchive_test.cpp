#include "Spool.h"
#include "ZipArchive.h"

#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/Text.h>

#include <qxtest/TempDir.h>

#include "ZipFixture_test.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {
namespace {

using testing::contentOf;
using testing::randomBytes;

std::string repeated(std::size_t size, unsigned seed) {
    std::string bytes;
    while (bytes.size() < size) bytes += "line " + std::to_string(seed) + " of a text that repeats\n";
    bytes.resize(size);
    return bytes;
}

struct StoredEntry {
    std::string bytes;
    int method = -1;
};

std::map<std::string, StoredEntry> readZip(const std::string& path) {
    int error = 0;
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    EXPECT_TRUE(archive) << zipErrorText(error);
    std::map<std::string, StoredEntry> entries;
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
        StoredEntry& entry = entries[st.name];
        entry.method = st.comp_method;
        ZipFilePtr file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
        EXPECT_TRUE(file) << st.name;
        if (!file) continue;
        entry.bytes.resize(st.size);
        // Reading past the end makes libzip check the CRC.
        char extra;
        EXPECT_EQ(zip_fread(file.get(), &entry.bytes[0], st.size), static_cast<zip_int64_t>(st.size)) << st.name;
        EXPECT_EQ(zip_fread(file.get(), &extra, 1), 0) << st.name << ": " << zipErrorText(file.get());
    }
    return entries;
}

// Few contents are deflated as libzip asks for them, many ahead on threads, and the
// budget of held bytes is passed by contents larger than it: every way gives each entry its
// own bytes back, CRC checked.
TEST(DeflatePipelineTest, EveryContentReadsBackWhateverTheCountAndSize) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t size;
    };
    const Case cases[] = {
        {"one small text", 1, 100},
        {"a few", 5, 4096},
        {"many small", 300, 4096},
        {"many of mixed sizes", 40, 0},  // sizes chosen per entry below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::TempDir folder;
        const std::string path = folder.file("out.zip");
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < c.count; ++i) {
            const std::size_t mixed = i % 3 == 0 ? 0 : i % 3 == 1 ? 700 * 1024 : i < 6 ? 9 * 1024 * 1024 : 40 * 1024;
            const std::size_t size = c.size != 0 ? c.size : mixed;
            texts.push_back(i % 2 == 0 ? repeated(size, static_cast<unsigned>(i))
                                       : randomBytes(size, static_cast<unsigned>(i)));
        }
        {
            DeflatePipeline pipeline;
            int error = 0;
            ZipPtr out(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
            ASSERT_TRUE(out);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                zip_source_t* source = pipeline.addText(*out, texts[i]);
                ASSERT_NE(source, nullptr);
                ASSERT_GE(zip_file_add(out.get(), ("entry" + std::to_string(i)).c_str(), source, 0), 0);
            }
            pipeline.start();
            ASSERT_EQ(zip_close(out.get()), 0) << zipErrorText(out.get());
            out.release();
        }
        const std::map<std::string, StoredEntry> entries = readZip(path);
        ASSERT_EQ(entries.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const StoredEntry& entry = entries.at("entry" + std::to_string(i));
            EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << i;
            EXPECT_TRUE(entry.bytes == texts[i]) << "entry " << i << " of " << texts[i].size() << " bytes";
        }
    }
}

// An archive given up half way (zip_discard) while the threads run leaves nothing behind
// that touches freed memory (checked by the sanitizer build).
TEST(DeflatePipelineTest, DiscardingTheArchiveStopsTheThreads) {
    qxtest::TempDir folder;
    std::vector<std::string> texts;
    for (unsigned i = 0; i < 200; ++i) texts.push_back(randomBytes(64 * 1024, i));
    texts.push_back(repeated(40 * kDeflatePiece, 1));
    DeflatePipeline pipeline;
    int error = 0;
    ZipPtr out(zip_open(folder.file("out.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    ASSERT_TRUE(out);
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_GE(zip_file_add(out.get(), ("e" + std::to_string(i)).c_str(), pipeline.addText(*out, texts[i]), 0), 0);
    pipeline.start();
    out.reset();
}

// A package of many parts goes through the threads; parts above the in-memory limit, stored
// parts and empty parts go through libzip. All read back after a save, and again after a
// second save that rewrites some of them and copies the rest.
TEST(DeflatePipelineTest, PackageOfManyPartsSavesAndReopens) {
    qxtest::TempDir folder;
    const std::string path = folder.file("many.zip");
    std::map<std::u16string, std::string> expected;
    auto contentFor = [](std::size_t i, unsigned round) {
        const std::size_t size = i % 10 == 0 ? 0 : i % 10 == 1 ? kDeflateWhole + 5 : 100 + i * 37;
        return i % 2 == 0 ? repeated(size, static_cast<unsigned>(i) + round)
                          : randomBytes(size, static_cast<unsigned>(i) + round);
    };
    {
        std::unique_ptr<Package> package = Package::create(path);
        for (std::size_t i = 0; i < 120; ++i) {
            const std::u16string name = u"/parts/p" + opc::toString(std::to_string(i), false) + u".bin";
            const CompressionType compression = i % 7 == 3 ? CompressionType::Stored : CompressionType::Deflate;
            const Part part = package->createPart(PartName(name), ContentType(u"application/octet-stream"),
                                             StandardPartInfo(compression, 0));
            expected[name] = contentFor(i, 0);
            part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(expected[name].data()),
                                         expected[name].size());
        }
        package->save();
        for (const auto& item : expected) ASSERT_TRUE(contentOf(*package, item.first) == item.second);
        for (std::size_t i = 0; i < 120; i += 3) {
            const std::u16string name = u"/parts/p" + opc::toString(std::to_string(i), false) + u".bin";
            expected[name] = contentFor(i, 1);
            // The first write after a save starts a new content.
            package->getPart(PartName(name)).getOutputStream().write(reinterpret_cast<const std::uint8_t*>(expected[name].data()), expected[name].size());
        }
        package->save();
    }
    const std::unique_ptr<Package> reopened = Package::open(path, true);
    for (const auto& item : expected)
        EXPECT_TRUE(contentOf(*reopened, item.first) == item.second) << opc::toUTF8(item.first);
    const std::map<std::string, StoredEntry> entries = readZip(path);
    EXPECT_EQ(entries.at("parts/p3.bin").method, ZIP_CM_STORE);
    EXPECT_EQ(entries.at("parts/p2.bin").method, ZIP_CM_DEFLATE);
}

/// Writes every content through a pipeline with the given threads; the entries get a fixed
/// time, so that two archives of the same contents are the same bytes.
void writeThroughPipeline(const std::string& path, const std::vector<std::string>& contents, unsigned threads) {
    DeflatePipeline pipeline(threads);
    int error = 0;
    ZipPtr out(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    ASSERT_TRUE(out) << zipErrorText(error);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        zip_source_t* source = pipeline.addText(*out, contents[i]);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(out.get(), ("entry" + std::to_string(i)).c_str(), source, 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel), 0);
        ASSERT_EQ(zip_file_set_mtime(out.get(), static_cast<zip_uint64_t>(index), 1000000000, 0), 0);
    }
    pipeline.start();
    ASSERT_EQ(zip_close(out.get()), 0) << zipErrorText(out.get());
    out.release();
}

/// The raw deflate stream inflated by zlib; empty with a failure should it not be exactly one.
std::string inflated(const std::vector<std::uint8_t>& raw, std::size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string plain(size + 1, '\0');
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(&plain[0]);
    z.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    plain.resize(z.total_out);
    inflateEnd(&z);
    return plain;
}

/// The entry's stored (deflated) bytes, inflated by zlib alone as one raw stream; empty with
/// a failure should they not be exactly one.
std::string inflateRaw(const std::string& path, const std::string& name) {
    int error = 0;
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    EXPECT_TRUE(archive);
    if (!archive) return {};
    zip_stat_t st;
    EXPECT_EQ(zip_stat(archive.get(), name.c_str(), 0, &st), 0);
    ZipFilePtr file(zip_fopen(archive.get(), name.c_str(), ZIP_FL_COMPRESSED));
    EXPECT_TRUE(file);
    if (!file) return {};
    std::vector<std::uint8_t> raw(st.comp_size);
    EXPECT_EQ(zip_fread(file.get(), raw.data(), raw.size()), static_cast<zip_int64_t>(raw.size()));
    return inflated(raw, st.size);
}

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

/// Text whose every line repeats one of the lines within the last few KiB: a piece deflates
/// small only if it can reach back into the bytes before it.
std::string reachingBack(std::size_t size) {
    const std::string block = randomBytes(8 * 1024, 99);
    std::string bytes;
    while (bytes.size() < size) bytes += block;
    bytes.resize(size);
    return bytes;
}

// The pieces of a long content depend on its size alone: one, two and many threads, and the
// caller's thread alone, write the same archive, byte for byte, and each entry reads back.
TEST(DeflatePipelineTest, ArchiveIsTheSameBytesWhateverTheThreads) {
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 40; ++i) contents.push_back(repeated(3000 + i * 101, i));
    contents.push_back(repeated(6 * kDeflatePiece + 12345, 7));
    contents.push_back(randomBytes(3 * kDeflatePiece + 1, 8));
    contents.push_back(repeated(kDeflateWhole, 9));
    contents.push_back(reachingBack(5 * kDeflatePiece));
    qxtest::TempDir folder;
    const unsigned threadCounts[] = {0, 1, 2, 16};
    std::string first;
    for (unsigned threads : threadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::string path = folder.file("t" + std::to_string(threads) + ".zip");
        writeThroughPipeline(path, contents, threads);
        const std::string bytes = qxtest::readFile(path);
        if (first.empty()) {
            first = bytes;
            const std::map<std::string, StoredEntry> entries = readZip(path);
            ASSERT_EQ(entries.size(), contents.size());
            for (std::size_t i = 0; i < contents.size(); ++i)
                EXPECT_TRUE(entries.at("entry" + std::to_string(i)).bytes == contents[i]) << i;
        } else {
            EXPECT_TRUE(bytes == first) << "differs from the archive written by the caller's thread alone";
        }
    }
}

// A content read in through a reader (whatever size the hint says, too small or too large)
// deflates to the very bytes of the same content deflated where it is held, by a fresh
// deflater; so does each content through one deflater reused from a longer content to a
// shorter one.
TEST(WholeDeflaterTest, ReadInOrHeldReusedOrFreshGivesTheSameBytes) {
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t hint;
    };
    const Case cases[] = {
        {"at the limit", repeated(kDeflateWhole, 1), kDeflateWhole},
        {"incompressible", randomBytes(kDeflateWhole - 1, 2), kDeflateWhole - 1},
        {"longer than the hint", repeated(300 * 1024 + 3, 3), 4096},
        {"far longer than a hint of nothing", randomBytes(200 * 1024, 4), 0},
        {"shorter than the hint", repeated(5000, 5), kDeflateWhole},
        {"one byte", "y", 1},
        {"empty", "", 0},
    };
    WholeDeflater reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> held;
        const Deflater::Result fromHeld =
            WholeDeflater().deflate(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size(), held);
        EXPECT_EQ(fromHeld.size, c.content.size());
        EXPECT_EQ(fromHeld.crc, crcOf(c.content));
        EXPECT_TRUE(inflated(held, c.content.size()) == c.content);

        std::vector<std::uint8_t> readIn{1, 2, 3};  // replaced, not appended to
        const Deflater::Result fromReader = reused.deflate(readHeldBytes<std::string>, &c.content, c.hint, readIn);
        EXPECT_TRUE(readIn == held);
        EXPECT_EQ(fromReader.size, fromHeld.size);
        EXPECT_EQ(fromReader.crc, fromHeld.crc);
    }
}

struct EdgeCase {
    const char* name;
    std::string content;
};

/// Sizes at the edges of the whole contents and of the pieces; text, incompressible data that
/// deflates larger than it is, and data that deflates to almost nothing.
std::vector<EdgeCase> edgeCases() {
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"whole, a byte under the limit", repeated(kDeflateWhole - 1, 10)},
        {"whole, at the limit", repeated(kDeflateWhole, 1)},
        {"one byte over", repeated(kDeflateWhole + 1, 2)},
        {"whole, incompressible", randomBytes(kDeflateWhole, 11)},
        {"whole, one byte repeated", std::string(kDeflateWhole, 'a')},
        {"pieces that end exactly", repeated(4 * kDeflatePiece, 3)},
        {"incompressible", randomBytes(3 * kDeflatePiece + 77, 4)},
        {"incompressible, then text", randomBytes(2 * kDeflatePiece + 5, 5) + repeated(2 * kDeflatePiece, 6)},
        {"text, then incompressible", repeated(2 * kDeflatePiece + 9, 7) + randomBytes(2 * kDeflatePiece, 8)},
        {"incompressible to the last byte of a stored block", randomBytes(3 * kDeflatePiece + 65535, 9)},
        {"matches across pieces", reachingBack(4 * kDeflatePiece + 1)},
    };
}

// Each entry is one raw deflate stream that zlib inflates to the content, its CRC and sizes
// are the content's, and it deflates about as small as zlib in one pass (the pieces of a long
// content reach back into the bytes before them), never larger than stored blocks, and a
// content of one byte repeated to almost nothing.
TEST(DeflatePipelineTest, EveryEdgeSizeIsOneStreamOfTheContent) {
    qxtest::TempDir folder;
    for (const EdgeCase& c : edgeCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("edge.zip");
        writeThroughPipeline(path, {c.content}, 4);
        EXPECT_TRUE(inflateRaw(path, "entry0") == c.content);
        const std::map<std::string, StoredEntry> entries = readZip(path);
        EXPECT_TRUE(entries.at("entry0").bytes == c.content);
        EXPECT_EQ(entries.at("entry0").method, ZIP_CM_DEFLATE);

        int error = 0;
        ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
        ASSERT_TRUE(archive);
        zip_stat_t st;
        ASSERT_EQ(zip_stat(archive.get(), "entry0", 0, &st), 0);
        EXPECT_EQ(st.size, c.content.size());
        EXPECT_EQ(st.crc, crcOf(c.content));
        // One pass through zlib at the same level: the pieces may cost a few bytes each.
        std::vector<std::uint8_t> onePass(compressBound(static_cast<uLong>(c.content.size())) + 64);
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(c.content.data()));
        z.avail_in = static_cast<uInt>(c.content.size());
        z.next_out = onePass.data();
        z.avail_out = static_cast<uInt>(onePass.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        const std::uint64_t pieces = c.content.size() / kDeflatePiece + 1;
        EXPECT_LE(st.comp_size, z.total_out + 64 * pieces);
        // Never more than the content as stored blocks of the largest size, piece by piece.
        const std::uint64_t storedBlocks = c.content.size() / 65535 + pieces;
        EXPECT_LE(st.comp_size, c.content.size() + 5 * storedBlocks);
        if (c.content.size() > 1000 && c.content.find_first_not_of(c.content[0]) == std::string::npos) {
            EXPECT_LE(st.comp_size, c.content.size() / 500);
        }
        deflateEnd(&z);
    }
}

// Packages of every edge size, written through the pipeline from contents in memory and
// saved from parts (deflated ahead, or read back from the spool), read back the same through
// libzip, zlib, unzip and Python's zipfile, each checking the CRC.
TEST(DeflatePipelineTest, EveryEdgeSizeReadsBackWithOtherReaders) {
    if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const std::vector<EdgeCase> cases = edgeCases();
    std::vector<std::string> contents;
    for (const EdgeCase& c : cases) contents.push_back(c.content);
    qxtest::TempDir folder;
    writeThroughPipeline(folder.file("memory.zip"), contents, 4);
    {
        std::unique_ptr<Package> package = Package::create(folder.file("parts.zip"));
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const Part part = package->createPart(PartName(u"/entry" + opc::toString(std::to_string(i), false)),
                                                  ContentType(u"application/octet-stream"),
                                                  StandardPartInfo(CompressionType::Deflate, 0));
            part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(contents[i].data()), contents[i].size());
        }
        package->save();
    }
    for (const char* archive : {"memory", "parts"}) {
        SCOPED_TRACE(archive);
        const std::string path = folder.file(std::string(archive) + ".zip");
        const std::string byUnzip = folder.file(std::string(archive) + ".unzip");
        const std::string byPython = folder.file(std::string(archive) + ".python");
        EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str()), 0) << "unzip finds a fault";
        ASSERT_EQ(std::system(("unzip -q '" + path + "' -d '" + byUnzip + "'").c_str()), 0);
        const std::string script = "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])";
        ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + path + "' '" + byPython + "'").c_str()), 0);
        const std::map<std::string, StoredEntry> entries = readZip(path);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            const std::string name = "entry" + std::to_string(i);
            EXPECT_TRUE(entries.at(name).bytes == contents[i]) << "libzip";
            // An empty part is left to libzip, which may store it.
            if (!contents[i].empty()) {
                EXPECT_EQ(entries.at(name).method, ZIP_CM_DEFLATE);
            }
            if (entries.at(name).method == ZIP_CM_DEFLATE) {
                EXPECT_TRUE(inflateRaw(path, name) == contents[i]) << "zlib";
            }
            EXPECT_TRUE(qxtest::readFile(byUnzip + "/" + name) == contents[i]) << "unzip";
            EXPECT_TRUE(qxtest::readFile(byPython + "/" + name) == contents[i]) << "Python's zipfile";
        }
    }
}

// A spool that no longer holds what it recorded fails the save with a read error rather
// than writing a stream whose pieces do not follow on.
TEST(DeflatePipelineTest, ContentShorterThanRecordedFailsTheArchive) {
    qxtest::TempDir folder;
    SpoolFile file(folder.path(), "package.zip");
    SpooledContent spool(file);
    const std::string content = repeated(3 * kDeflatePiece, 5);
    spool.append(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    for (unsigned threads : {0u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        DeflatePipeline pipeline(threads);
        int error = 0;
        ZipPtr out(zip_open(folder.file("short.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
        ASSERT_TRUE(out);
        ASSERT_GE(zip_file_add(out.get(), "entry", pipeline.addSpool(*out, spool), 0), 0);
        file.clear();
        pipeline.start();
        EXPECT_NE(zip_close(out.get()), 0);
        EXPECT_EQ(zip_error_code_zip(zip_get_error(out.get())), ZIP_ER_READ);
    }
}

}  // namespace
}  // namespace detail
}  // namespace model
}  // namespace opc
