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

}  // namespace
}  // namespace detail
}  // namespace model
}  // namespace opc
