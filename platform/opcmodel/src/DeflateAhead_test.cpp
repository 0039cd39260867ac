#include "DeflateAhead.h"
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

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace model {
namespace detail {
namespace {

using testing::contentOf;
using testing::randomBytes;

DeflateAhead::Buffer bytesOf(const std::string& text) {
    DeflateAhead::Buffer buffer;
    buffer.resize(text.size());
    if (!text.empty()) std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

std::string prose(std::size_t size, unsigned seed) {
    std::string bytes;
    for (unsigned line = 0; bytes.size() < size; ++line)
        bytes += "line " + std::to_string(line % (seed + 7)) + " of text number " + std::to_string(seed) + "\n";
    bytes.resize(size);
    return bytes;
}

/// What the save deflates a content of up to kDeflateWhole bytes to.
DeflateAhead::Deflated deflatedAtSave(const std::string& content) {
    DeflateAhead::Deflated deflated;
    WholeDeflater deflater;
    deflated.result = deflater.deflate(readHeldBytes<std::string>, &content, content.size(), deflated.compressed.own());
    return deflated;
}

std::vector<std::string> someContents() {
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 60; ++i) contents.push_back(i % 3 == 2 ? randomBytes(1000 + i * 97, i) : prose(4096 + i * 31, i));
    contents.push_back("x");
    contents.push_back(prose(kDeflateWhole, 99));
    contents.push_back(randomBytes(kDeflateWhole, 98));
    return contents;
}

// Whichever thread deflates a job (one of several, or the caller's when take finds it still
// waiting), it gives the very bytes that the save would.
TEST(DeflateAheadTest, TakeGivesWhatTheSaveWouldDeflate) {
    const std::vector<std::string> contents = someContents();
    for (unsigned threads : {1u, 4u, 16u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        DeflateAhead ahead(threads);
        std::vector<std::shared_ptr<DeflateAhead::Job>> jobs;
        for (const std::string& content : contents) {
            jobs.push_back(ahead.submit(bytesOf(content)));
            ASSERT_TRUE(jobs.back());
        }
        for (std::size_t i = 0; i < contents.size(); ++i) {
            DeflateAhead::Deflated taken;
            ASSERT_TRUE(ahead.take(jobs[i], taken)) << i;
            const DeflateAhead::Deflated expected = deflatedAtSave(contents[i]);
            EXPECT_TRUE(taken.compressed == expected.compressed) << i;
            EXPECT_EQ(taken.result.size, contents[i].size()) << i;
            EXPECT_EQ(taken.result.crc, expected.result.crc) << i;
        }
    }
}

// Without threads nothing is taken; within the budget only as much as fits, and what a job
// held is free again once it was taken, dropped or forgotten, whatever state it was in.
TEST(DeflateAheadTest, BudgetBoundsWhatIsTakenAndEveryEndFreesIt) {
    DeflateAhead none(0);
    EXPECT_FALSE(none.hasRoom(1));
    EXPECT_FALSE(none.submit(bytesOf("text")));

    constexpr std::uint64_t kBudget = 256 * 1024;
    DeflateAhead ahead(2, kBudget);
    // Incompressible, so that a job holds about as much once a thread has deflated it: the
    // budget then refuses a third whether or not the threads got to the first two yet.
    const std::string content = randomBytes(100 * 1024, 1);
    auto first = ahead.submit(bytesOf(content));
    auto second = ahead.submit(bytesOf(content));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(ahead.hasRoom(100 * 1024));
    EXPECT_FALSE(ahead.submit(bytesOf(content)));
    DeflateAhead::Deflated taken;
    EXPECT_TRUE(ahead.take(first, taken));
    ahead.drop(second);
    EXPECT_TRUE(ahead.hasRoom(kBudget));

    std::vector<std::shared_ptr<DeflateAhead::Job>> jobs;
    for (unsigned i = 0; i < 40; ++i) jobs.push_back(ahead.submit(bytesOf(prose(4096, i))));
    for (unsigned i = 0; i < 40; i += 4) ahead.drop(jobs[i]);
    ahead.forgetPending();
    for (unsigned i = 0; i < 40; ++i) {
        if (i % 4 == 0) continue;
        // A job a thread had taken is still given, and then rightly so; the others are refused.
        DeflateAhead::Deflated deflated;
        if (ahead.take(jobs[i], deflated)) {
            EXPECT_TRUE(deflated.compressed == deflatedAtSave(prose(4096, i)).compressed) << i;
        }
    }
    EXPECT_TRUE(ahead.hasRoom(kBudget));

    // Threads let go come back for the next content; what they left is deflated by take.
    std::vector<std::shared_ptr<DeflateAhead::Job>> later;
    for (unsigned i = 0; i < 30; ++i) later.push_back(ahead.submit(bytesOf(prose(4096, i))));
    ahead.stopThreads();
    later.push_back(ahead.submit(bytesOf(prose(4096, 30))));
    for (unsigned i = 0; i < later.size(); ++i) {
        ASSERT_TRUE(later[i]) << i;
        DeflateAhead::Deflated deflated;
        ASSERT_TRUE(ahead.take(later[i], deflated)) << i;
        EXPECT_TRUE(deflated.compressed == deflatedAtSave(prose(4096, i)).compressed) << i;
    }
    EXPECT_TRUE(ahead.hasRoom(kBudget));
}

/// Writes contents through a pipeline, each either deflated ahead or left to the pipeline; the
/// entries get a fixed time, so that two archives of the same contents are the same bytes.
std::string writeArchive(const qxtest::TempDir& folder, const std::string& name, const std::vector<std::string>& contents,
                         bool ahead) {
    const std::string path = folder.file(name);
    SpoolFile file(folder.path(), path);
    std::vector<std::unique_ptr<SpooledContent>> spools;
    DeflatePipeline pipeline(4);
    int error = 0;
    ZipPtr out(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    EXPECT_TRUE(out);
    if (!out) return {};
    for (std::size_t i = 0; i < contents.size(); ++i) {
        spools.push_back(std::make_unique<SpooledContent>(file));
        spools.back()->append(reinterpret_cast<const std::uint8_t*>(contents[i].data()), contents[i].size());
        zip_source_t* source = nullptr;
        if (ahead) {
            DeflateAhead::Deflated deflated = deflatedAtSave(contents[i]);
            source = pipeline.addDeflated(*out, *spools.back(), std::move(deflated.compressed), deflated.result);
        } else {
            source = pipeline.addSpool(*out, *spools.back());
        }
        const zip_int64_t index = zip_file_add(out.get(), ("entry" + std::to_string(i)).c_str(), source, 0);
        EXPECT_GE(index, 0);
        zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel);
        zip_file_set_mtime(out.get(), static_cast<zip_uint64_t>(index), 1000000000, 0);
    }
    pipeline.start();
    EXPECT_EQ(zip_close(out.get()), 0) << zipErrorText(out.get());
    out.release();
    return qxtest::readFile(path);
}

// Content deflated ahead goes into the archive as the pipeline would have deflated it.
TEST(DeflateAheadTest, PipelineWritesTheSameArchiveFromContentDeflatedAhead) {
    qxtest::TempDir folder;
    std::vector<std::string> contents = someContents();
    contents.pop_back();  // one of every kind is enough beside many small ones
    const std::string plain = writeArchive(folder, "plain.zip", contents, false);
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(writeArchive(folder, "ahead.zip", contents, true) == plain);
}

// ---------------------------------------------------------------------------------------------
// Packages

/// Everything of an entry but its time.
struct EntryFigures {
    std::string name;
    int method;
    std::uint64_t size;
    std::uint64_t compressedSize;
    std::uint32_t crc;
    std::string stored;  // the bytes as stored, deflated or not
    bool operator==(const EntryFigures& o) const {
        return name == o.name && method == o.method && size == o.size && compressedSize == o.compressedSize &&
               crc == o.crc && stored == o.stored;
    }
};

std::vector<EntryFigures> entriesOf(const std::string& path) {
    std::vector<EntryFigures> entries;
    int error = 0;
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    EXPECT_TRUE(archive) << zipErrorText(error);
    if (!archive) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.get(), 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st);
        EntryFigures entry{st.name, st.comp_method, st.size, st.comp_size, st.crc, std::string(st.comp_size, '\0')};
        ZipFilePtr file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED));
        EXPECT_TRUE(file) << st.name;
        if (file && st.comp_size > 0) zip_fread(file.get(), &entry.stored[0], st.comp_size);
        entries.push_back(std::move(entry));
    }
    return entries;
}

class ThreadsForNewPackages {
public:
    explicit ThreadsForNewPackages(unsigned threads) : before_(DeflateAhead::threadsForNewPackages()) {
        DeflateAhead::setThreadsForNewPackages(threads);
    }
    ~ThreadsForNewPackages() { DeflateAhead::setThreadsForNewPackages(before_); }
    ThreadsForNewPackages(const ThreadsForNewPackages&) = delete;
    ThreadsForNewPackages& operator=(const ThreadsForNewPackages&) = delete;

private:
    unsigned before_;
};

void put(Part part, const std::string& bytes) {
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// Edits a package the ways that change a content after it could have been deflated ahead,
/// saving twice; gives the entries of both saves.
std::vector<std::vector<EntryFigures>> editAndSave(const std::string& path) {
    const ContentType type(u"text/plain");
    const StandardPartInfo deflate(CompressionType::Deflate, 0);
    const StandardPartInfo stored(CompressionType::Stored, 0);
    auto name = [](unsigned i) { return PartName(u"/folder/part" + opc::fromUTF8(std::to_string(i)) + u".txt"); };
    std::vector<std::vector<EntryFigures>> saves;
    std::unique_ptr<Package> package = Package::create(path);
    for (unsigned i = 0; i < 200; ++i) {
        Part part = package->createPart(name(i), type, i % 50 == 7 ? stored : deflate);
        if (i % 40 == 3) continue;  // empty
        const std::string content = i % 9 == 4 ? randomBytes(3000 + i, i) : prose(2000 + i * 50, i);
        put(part, content);
        if (i % 10 == 5) put(package->getPart(name(i - 1)), "written again once the next part was begun\n");
        if (i % 25 == 6) {
            package->deletePart(name(i - 2));
            put(package->createPart(name(i - 2), type, deflate), prose(5000, i + 1000));
        }
        if (i % 30 == 8) package->deletePart(name(i - 1));
        if (i % 20 == 9) {
            EXPECT_TRUE(contentOf(*package, name(i).toString()) == content) << i;
        }
    }
    put(package->createPart(PartName(u"/long.txt"), type, deflate), prose(kDeflateWhole + 1, 7));
    package->save();
    saves.push_back(entriesOf(path));
    for (unsigned i = 100; i < 140; i += 3) {
        if (package->hasPart(name(i))) put(package->getPart(name(i)), prose(1000, i + 2000));
    }
    package->deletePart(name(101));
    put(package->createPart(name(1000), type, deflate), prose(9000, 3000));
    put(package->getPart(name(100)), "and once more\n");
    package->save();
    saves.push_back(entriesOf(path));
    return saves;
}

// Deflating ahead, on one thread or many, changes nothing in the packages' bytes: parts written
// again, deleted and made anew, written in turns, read back, stored, empty and long.
TEST(DeflateAheadTest, PackageIsTheSameWhetherOrNotPartsAreDeflatedAhead) {
    qxtest::TempDir folder;
    std::vector<std::vector<EntryFigures>> plain;
    {
        const ThreadsForNewPackages none(0);
        plain = editAndSave(folder.file("plain.zip"));
    }
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_GT(plain[0].size(), 150u);
    for (unsigned threads : {1u, DeflateAhead::kHalfTheCores}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const ThreadsForNewPackages ahead(threads);
        const std::vector<std::vector<EntryFigures>> saves = editAndSave(folder.file("ahead" + std::to_string(threads) + ".zip"));
        ASSERT_EQ(saves.size(), 2u);
        for (std::size_t save = 0; save < 2; ++save) {
            ASSERT_EQ(saves[save].size(), plain[save].size()) << "save " << save;
            for (std::size_t i = 0; i < plain[save].size(); ++i)
                EXPECT_TRUE(saves[save][i] == plain[save][i]) << "save " << save << ", entry " << plain[save][i].name;
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace model
}  // namespace opc
