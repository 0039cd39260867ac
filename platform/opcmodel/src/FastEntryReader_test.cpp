#include "FastEntryReader.h"

#include <gtest/gtest.h>
#include <opc/model/Exceptions.h>
#include <qxtest/TempDir.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "ZipArchive.h"
#include "ZipFixture_test.h"

namespace opc {
namespace model {
namespace detail {
namespace {

using testing::Outcome;
using testing::randomBytes;
using testing::text;

/// The sizes of reads, from a fixed seed: 0 and 1 bytes among random ones up to largest, or
/// always largest.
std::function<std::size_t()> readSizes(unsigned seed, std::size_t largest, bool random) {
    if (!random) return [largest] { return largest; };
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine, largest] {
        const unsigned pick = (*engine)() % 8;
        return pick == 0 ? std::size_t{0} : pick == 1 ? std::size_t{1} : std::size_t((*engine)() % largest);
    };
}

bool handedOverOf(const FastEntryReader& reader) { return reader.plain(); }
bool handedOverOf(const ZipEntryReader&) { return true; }

/// Reads the entry through a Reader to its end, then once more (which must give nothing).
template <class Reader>
Outcome readEntry(zip_t& archive, std::uint64_t index, std::function<std::size_t()> next, bool* handedOver = nullptr) {
    Outcome outcome;
    std::vector<std::uint8_t> buffer;
    try {
        Reader reader(archive, index, "entry", "package.zip");
        unsigned zeros = 0;
        for (;;) {
            const std::size_t count = next();
            if (buffer.size() < count) buffer.resize(count);
            const std::size_t n = reader.read(buffer.data(), count);
            outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
            // Reads of 0 bytes end nothing; many in a row would mean a reader that never moves.
            if (count == 0 && ++zeros < 1000) continue;
            zeros = 0;
            if (n < count) break;
        }
        std::uint8_t extra[16];
        if (reader.read(extra, sizeof extra) != 0) outcome.failure = "bytes after the end";
        if (handedOver) *handedOver = handedOverOf(reader);
    } catch (const opc::Exception& error) {
        outcome.failure = std::string(typeid(error).name()) + ": " + error.what();
    }
    return outcome;
}

/// An archive opened for reading.
ZipPtr openZip(const std::string& path) {
    int error = 0;
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    EXPECT_TRUE(archive) << zipErrorText(error);
    return archive;
}

std::uint64_t indexOf(zip_t& archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(&archive, name.c_str(), 0);
    EXPECT_GE(index, 0) << name;
    return static_cast<std::uint64_t>(index);
}

/// Writes contents through the package writer's own deflater, in pieces for the long ones.
void writeThroughPipeline(const std::string& path, const std::vector<testing::ZipEntry>& entries) {
    DeflatePipeline pipeline(2);
    int error = 0;
    ZipPtr out(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    ASSERT_TRUE(out) << zipErrorText(error);
    for (const testing::ZipEntry& entry : entries) {
        const zip_int64_t index = zip_file_add(out.get(), entry.name.c_str(), pipeline.addText(*out, entry.data), 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel),
                  0);
    }
    pipeline.start();
    ASSERT_EQ(zip_close(out.get()), 0) << zipErrorText(out.get());
    out.release();
}

const std::vector<testing::ZipEntry>& soundEntries() {
    static const std::vector<testing::ZipEntry> entries{
        {"empty", ""},
        {"tiny", "x"},
        {"small", text(3000, 1)},
        {"stored", text(300 * 1024, 2), true},
        {"empty stored", "", true},
        {"text", text(6 * 1024 * 1024 + 17, 3)},
        {"random", randomBytes(5 * 1024 * 1024 + 3, 4)},
        {"runs", std::string(3 * 1024 * 1024, 'a') + text(100000, 5) + std::string(70000, '\0')},
    };
    return entries;
}

struct Reading {
    const char* label;
    unsigned seed;
    std::size_t largest;
    bool random;
};

const Reading kReadings[] = {
    {"pieces of 64 KiB", 0, 64 * 1024, false},
    {"random sizes up to 300 KiB", 7, 300 * 1024, true},
    {"random sizes up to 100 bytes", 8, 100, true},
    {"pieces of 3 MiB", 0, 3 * 1024 * 1024, false},
};

/// Every entry of the archive, read the plain way and the fast way with the same reads, gives
/// the same outcome; a deflated one is read by ISA-L to its end.
void expectSameAsPlain(const std::string& path, const std::vector<std::string>& names,
                       const std::vector<std::string>& deflated) {
    ZipPtr archive = openZip(path);
    ASSERT_TRUE(archive);
    for (const std::string& name : names) {
        for (const Reading& reading : kReadings) {
            if (reading.largest <= 100 && name != "small" && name != "tiny") continue;  // slow, and nothing new
            SCOPED_TRACE(name + ", " + reading.label);
            const std::uint64_t index = indexOf(*archive, name);
            const Outcome plain =
                readEntry<ZipEntryReader>(*archive, index, readSizes(reading.seed, reading.largest, reading.random));
            ASSERT_EQ(plain.failure, "");
            bool handedOver = false;
            EXPECT_EQ(readEntry<FastEntryReader>(*archive, index,
                                                 readSizes(reading.seed, reading.largest, reading.random), &handedOver),
                      plain);
            const bool isDeflated = std::find(deflated.begin(), deflated.end(), name) != deflated.end();
            EXPECT_EQ(handedOver, !isDeflated);
        }
    }
}

TEST(FastEntryReaderTest, SoundEntriesGiveThePlainBytesWithAnyReads) {
    qxtest::TempDir dir;
    const std::string path = dir.file("libzip.zip");
    testing::writeZip(path, soundEntries());
    std::vector<std::string> names;
    std::vector<std::string> deflated;
    for (const testing::ZipEntry& entry : soundEntries()) {
        names.push_back(entry.name);
        if (!entry.stored) deflated.push_back(entry.name);
    }
    expectSameAsPlain(path, names, deflated);
}

// Long contents are deflated in pieces, each ended by an empty stored block, and random ones
// as stored blocks inside the deflate stream.
TEST(FastEntryReaderTest, EntriesOfThePackageWritersDeflaterGiveThePlainBytes) {
    qxtest::TempDir dir;
    const std::string path = dir.file("pieces.zip");
    std::vector<testing::ZipEntry> entries;
    std::vector<std::string> names;
    for (const testing::ZipEntry& entry : soundEntries()) {
        if (entry.stored) continue;
        entries.push_back(entry);
        names.push_back(entry.name);
    }
    writeThroughPipeline(path, entries);
    expectSameAsPlain(path, names, names);
}

TEST(FastEntryReaderTest, EntriesDeflatedByZipAndPythonGiveThePlainBytes) {
    if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    qxtest::TempDir dir;
    const std::vector<std::string> names{"small", "text", "random", "runs", "empty"};
    for (const testing::ZipEntry& entry : soundEntries()) {
        if (std::find(names.begin(), names.end(), entry.name) != names.end())
            qxtest::writeFile(dir.file(entry.name), entry.data);
    }
    // zip stores an empty file, and deflates the rest at its highest level.
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q -9 byzip.zip small text random runs empty").c_str()), 0);
    expectSameAsPlain(dir.file("byzip.zip"), names, {"small", "text", "random", "runs"});
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1] + '/bypython.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
        "    for name in sys.argv[2:]:\n"
        "        z.write(sys.argv[1] + '/' + name, name)\n";
    ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + dir.path() + "' small text random runs empty").c_str()),
              0);
    expectSameAsPlain(dir.file("bypython.zip"), names, names);
}

/// Where an entry's compressed bytes begin and how many there are, in a ZIP written by writeZip.
struct CompressedData {
    std::size_t offset;
    std::size_t size;
};

CompressedData compressedData(const std::string& bytes, const std::string& name) {
    const testing::EntryHeaders at = testing::findEntry(bytes, name);
    auto get16 = [&bytes](std::size_t i) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[i]) |
                                        (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    };
    return CompressedData{at.local + 30 + get16(at.local + 26) + get16(at.local + 28),
                          testing::get32(bytes, at.central + 20)};
}

/// A damage done to the entry "victim" of an archive's bytes.
using Damage = std::function<void(std::string& bytes)>;

Damage flipAt(double where) {
    return [where](std::string& bytes) {
        const CompressedData data = compressedData(bytes, "victim");
        const std::size_t at = data.offset + static_cast<std::size_t>(where * static_cast<double>(data.size - 1));
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    };
}

Damage declareSize(std::int64_t change) {
    return [change](std::string& bytes) {
        const testing::EntryHeaders at = testing::findEntry(bytes, "victim");
        testing::setDeclaredSize(bytes, "victim",
                                 static_cast<std::uint32_t>(testing::get32(bytes, at.central + 24) + change));
    };
}

/// Declares fewer compressed bytes than there are, so that the deflate stream is cut short.
Damage cutCompressed(double keep) {
    return [keep](std::string& bytes) {
        const testing::EntryHeaders at = testing::findEntry(bytes, "victim");
        const std::uint32_t size = static_cast<std::uint32_t>(keep * testing::get32(bytes, at.central + 20));
        testing::put32(bytes, at.central + 20, size);
        testing::put32(bytes, at.local + 18, size);
    };
}

/// Reads the damaged entry plainly and fast with the same reads, and compares.
void expectDamageFailsAsPlain(const std::string& content, bool stored, const Damage& damage, bool mustFail) {
    qxtest::TempDir dir;
    const std::string path = dir.file("damaged.zip");
    testing::writeZip(path, {{"before", text(5000, 20)}, {"victim", content, stored}, {"after", text(5000, 21)}});
    std::string bytes = testing::readBytes(path);
    damage(bytes);
    testing::writeBytes(path, bytes);
    ZipPtr archive = openZip(path);
    ASSERT_TRUE(archive);
    const std::uint64_t index = indexOf(*archive, "victim");
    for (const Reading& reading : kReadings) {
        if (reading.largest <= 100) continue;
        SCOPED_TRACE(reading.label);
        const Outcome plain =
            readEntry<ZipEntryReader>(*archive, index, readSizes(reading.seed, reading.largest, reading.random));
        if (mustFail) {
            EXPECT_NE(plain.failure, "");
        }
        EXPECT_EQ(readEntry<FastEntryReader>(*archive, index, readSizes(reading.seed, reading.largest, reading.random)),
                  plain);
    }
    // The entries around it read as ever.
    for (const char* name : {"before", "after"}) {
        EXPECT_EQ(readEntry<FastEntryReader>(*archive, indexOf(*archive, name), readSizes(0, 4096, false)).failure, "");
    }
}

TEST(FastEntryReaderTest, DamagedEntriesFailAsThePlainReadDoes) {
    const std::string textContent = text(900 * 1024, 30);
    const std::string randomContent = randomBytes(700 * 1024, 31);
    const struct {
        const char* label;
        Damage damage;
        bool textFails;  // the last byte of deflated text may hold little but padding
    } damages[] = {
        {"flipped at the first byte", flipAt(0), true},
        {"flipped at 1/100", flipAt(0.01), true},
        {"flipped at 1/3", flipAt(1.0 / 3), true},
        {"flipped in the middle", flipAt(0.5), true},
        {"flipped at 0.97", flipAt(0.97), true},
        {"flipped at the last byte", flipAt(1), false},
        {"wrong CRC",
         [](std::string& bytes) {
             testing::setDeclaredCRC(bytes, "victim", testing::declaredCRC(bytes, "victim") ^ 0x100u);
         },
         true},
        {"declared 1 byte longer", declareSize(1), true},
        {"declared 1 byte shorter", declareSize(-1), true},
        {"declared 100 KiB shorter", declareSize(-100 * 1024), true},
        {"compressed bytes cut to a half", cutCompressed(0.5), true},
        {"compressed bytes cut by one", cutCompressed(0.99999), true},
    };
    for (const auto& damage : damages) {
        for (const bool random : {false, true}) {
            SCOPED_TRACE(std::string(damage.label) + (random ? ", random content" : ", text"));
            expectDamageFailsAsPlain(random ? randomContent : textContent, false, damage.damage,
                                     random || damage.textFails);
        }
    }
}

// Bytes flipped anywhere in the compressed data: ISA-L must find each fault no later than
// zlib does, or the fast reader would deliver bytes that the plain one refuses.
TEST(FastEntryReaderTest, BytesFlippedAnywhereFailAsThePlainReadDoes) {
    const std::string content = text(400 * 1024, 40) + randomBytes(50 * 1024, 41) + text(100 * 1024, 42);
    for (int i = 0; i < 60; ++i) {
        const double where = (i + 0.37) / 60;
        SCOPED_TRACE(where);
        expectDamageFailsAsPlain(content, false, flipAt(where), false);
    }
}

// zlib reads on past a read's last byte while the blocks there give no bytes: a piece of the
// package writer's that ends where a read ends is followed by an empty stored block and the
// next piece's first header, and a fault in that header fails the read that ended before it.
TEST(FastEntryReaderTest, AFaultJustPastTheEndOfAReadFailsThatRead) {
    qxtest::TempDir dir;
    const std::string path = dir.file("pieces.zip");
    writeThroughPipeline(path, {{"victim", randomBytes(2 * kDeflatePiece + 100, 60)}});
    std::string bytes = testing::readBytes(path);
    const CompressedData data = compressedData(bytes, "victim");
    // Random bytes are kept as stored blocks of up to 65535 bytes, each after a 5-byte header.
    const std::size_t next = data.offset + kDeflatePiece + 5 * ((kDeflatePiece + 65534) / 65535);
    const std::uint32_t lengths = testing::get32(bytes, next + 1);
    ASSERT_EQ(bytes[next], 0);
    ASSERT_EQ((lengths & 0xFFFF) ^ (lengths >> 16), 0xFFFFu) << "no stored block where the second piece begins";
    bytes[next + 3] ^= 0x01;  // its length check
    testing::writeBytes(path, bytes);
    ZipPtr archive = openZip(path);
    ASSERT_TRUE(archive);
    const Outcome plain = readEntry<ZipEntryReader>(*archive, 0, readSizes(0, 64 * 1024, false));
    EXPECT_EQ(plain.bytes.size(), kDeflatePiece - 64 * 1024);
    EXPECT_NE(plain.failure, "");
    EXPECT_EQ(readEntry<FastEntryReader>(*archive, 0, readSizes(0, 64 * 1024, false)), plain);
}

TEST(FastEntryReaderTest, WholeEntriesInflateToThePlainBytesOrRefuse) {
    qxtest::TempDir dir;
    const std::string path = dir.file("whole.zip");
    testing::writeZip(path, soundEntries());
    ZipPtr archive = openZip(path);
    ASSERT_TRUE(archive);
    WholeEntryInflater inflater;
    for (const testing::ZipEntry& entry : soundEntries()) {
        SCOPED_TRACE(entry.name);
        std::vector<std::uint8_t> out(entry.data.size() + 1);
        const std::uint64_t index = indexOf(*archive, entry.name);
        // Stored entries are left to the plain reader; so is a wrong size.
        EXPECT_EQ(inflater.inflate(*archive, index, out.data(), entry.data.size()), !entry.stored);
        if (!entry.stored) {
            EXPECT_TRUE(std::string(out.begin(), out.end() - 1) == entry.data);
        }
        if (!entry.data.empty()) {
            EXPECT_FALSE(inflater.inflate(*archive, index, out.data(), entry.data.size() - 1));
        }
        EXPECT_FALSE(inflater.inflate(*archive, index, out.data(), entry.data.size() + 1));
    }
    // Damaged: refused, whatever the damage.
    const Damage damages[] = {
        flipAt(0.5), flipAt(0.999), declareSize(-1), declareSize(1), cutCompressed(0.5), [](std::string& bytes) {
            testing::setDeclaredCRC(bytes, "victim", testing::declaredCRC(bytes, "victim") ^ 1u);
        }};
    const std::string content = text(200 * 1024, 50);
    for (std::size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(i);
        testing::writeZip(path, {{"victim", content}});
        std::string bytes = testing::readBytes(path);
        damages[i](bytes);
        testing::writeBytes(path, bytes);
        ZipPtr broken = openZip(path);
        ASSERT_TRUE(broken);
        std::vector<std::uint8_t> out(content.size() + 1);
        EXPECT_FALSE(inflater.inflate(*broken, 0, out.data(), content.size()));
    }
}

}  // namespace
}  // namespace detail
}  // namespace model
}  // namespace opc
