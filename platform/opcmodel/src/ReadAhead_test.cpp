/*
 * Checks that a part gives the same bytes, and the same exception after them, with a read-ahead as
 * without one. The fixture and the damage test first read the parts with no read-ahead and keep
 * each Outcome; a ReadAhead is then created on the same package, and the parts are read again
 * through their ordinary input streams and compared. A stream keeps its position between reads, so
 * a part must be reset before it can be read from its start again. Each read-ahead is a local that
 * ends before its package. Calling settle first lets the threads get ahead; without it they race
 * with the reader.
 */
#include "PackageImpl.h"
#include "ReadAhead.h"

#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PartReadAhead.h>

#include <qxtest/TempDir.h>

#include "ZipFixture_test.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

namespace opc {
namespace model {
namespace {

using detail::ReadAhead;
using testing::Outcome;
using testing::text;
using testing::ZipEntry;

/// Reads the part from its position to its end in pieces of the sizes that next gives.
template <class Next>
Outcome readInPieces(Package& package, const std::u16string& name, Next next) {
    // Bytes are added as each read returns, so after a failure the outcome holds what the earlier
    // reads gave and nothing of the read that threw.
    Outcome outcome;
    opc::InputStream& in = package.getPart(PartName(name)).getInputStream();
    std::vector<std::uint8_t> buffer;
    try {
        for (;;) {
            // A count of 0 does not end the loop, since 0 < 0 is false; only a read that falls
            // short of its count does. A part of 128 KiB read in pieces of 64 KiB therefore takes
            // a third read, which gives 0.
            const std::size_t count = next();
            if (buffer.size() < count) buffer.resize(count);
            const std::size_t n = in.read(buffer.data(), count);
            outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
            if (n < count) break;
        }
    } catch (const opc::Exception& error) {
        // The dynamic type goes in beside the message, so two exceptions of different classes with
        // the same text do not compare equal.
        outcome.failure = std::string(typeid(error).name()) + ": " + error.what();
    }
    return outcome;
}

// Starts at the stream's current position, not at the part's start: called again without a reset
// in between, it gives only what is left, which is nothing after a complete reading.
Outcome readWhole(Package& package, const std::u16string& name) {
    return readInPieces(package, name, [] { return std::size_t{64 * 1024}; });
}

// With these two values large.bin, at 102401 bytes, is just over the limit and streams as chunks
// of 65536 and 36865 bytes, while large-text.bin, at 409605 bytes, takes seven chunks. The small
// and numbered parts stay below the limit.
constexpr std::uint64_t kPartLimit = 100 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

// A saved package of parts of every kind the read-ahead meets, reopened; the plain reading of
// each part, made before any read-ahead, is what every reading with one must give.
class ReadAheadTest : public ::testing::Test {
protected:
    // The baseline is read before any test creates a read-ahead, so it cannot be affected by one.
    void SetUp() override {
        std::vector<ZipEntry> entries{{"[Content_Types].xml", testing::minimalContentTypes()},
                                      {"small.bin", text(5000, 1)},
                                      {"empty.bin", ""},
                                      {"stored.bin", text(20000, 2), true},
                                      {"large.bin", testing::randomBytes(kPartLimit + 1, 3)},
                                      {"large-text.bin", text(400 * 1024 + 5, 5)},
                                      {"large-stored.bin", text(300 * 1024, 6), true},
                                      {"rewritten.bin", text(3000, 4)}};
        for (unsigned i = 0; i < 40; ++i) {
            // Part 0 has a length of 0, which adds a second empty entry, a stored one; the longest
            // is number 38 with 19646 bytes, so all of these are inflated whole.
            const std::string bytes = i % 3 ? text(i * 517, i) : testing::randomBytes(i * 300, i);
            entries.push_back({"many/" + std::to_string(i) + ".bin", bytes, i % 7 == 0});
        }
        testing::writeZip(dir.file("package.zip"), entries);
        package = Package::open(dir.file("package.zip"), false);
        // Written but not saved, this part no longer has its content in the archive entry, so the
        // read-ahead must leave it alone. The write comes before the baseline, which therefore
        // expects "spooled" and not the 3000 bytes of the entry.
        const Part rewritten = package->getPart(PartName(u"/rewritten.bin"));
        rewritten.getOutputStream().write(reinterpret_cast<const std::uint8_t*>("spooled"), 7);
        for (const Part& part : package->getParts()) {
            names.push_back(part.getName().toString());
            expected[names.back()] = readWhole(*package, names.back());
            part.getInputStream().reset();
        }
    }

    // Declared before the package so that it is destroyed after it: members go in reverse order,
    // and the package is gone before its folder.
    qxtest::TempDir dir;
    std::unique_ptr<Package> package;
    std::vector<std::u16string> names;  // in the package's order
    // Looked up with [], which would add an empty Outcome for a name that has no baseline.
    std::map<std::u16string, Outcome> expected;
};

TEST_F(ReadAheadTest, PartsReadInOrderGiveThePlainBytesWithAnyNumberOfWorkers) {
    // Large parts are streamed in chunks of kChunk; reads up to largestRead, some larger than
    // all the chunks a part holds.
    const struct {
        unsigned workers;
        // Budgets of 1 byte and of 16 KiB are smaller than a single chunk of 64 KiB. Such a budget
        // may change who supplies the bytes, but not the bytes.
        std::uint64_t budget;
        unsigned chunksHeld;
        std::size_t largestRead;
        bool settle;  // let the threads get ahead first
    } cases[] = {{1, 1024 * 1024, 2, 70 * 1024, true},   {1, 1024 * 1024, 1, 70 * 1024, false},
                 {2, 16 * 1024, 3, 70 * 1024, true},     {16, 64 * 1024, 2, 70 * 1024, false},
                 {16, 64 * 1024, 1, 400 * 1024, true},   {3, 1, 2, 70 * 1024, true},
                 {4, 1024 * 1024, 2, 400 * 1024, false}, {2, 1024 * 1024, 1, 1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, budget " << c.budget << ", " << c.chunksHeld
                                          << " chunks held, reads up to " << c.largestRead << ", settled "
                                          << c.settle);
        std::vector<std::u16string> listed = names;
        // A well-formed name without a part and a string that is no part name go in after the
        // first two names. Leaving them out must not shift the parts listed behind them.
        listed.insert(listed.begin() + 2, u"/absent.bin");
        listed.insert(listed.begin() + 3, u"no part name");
        ReadAhead readAhead(package->impl(), listed,
                            ReadAhead::Limits{c.workers, c.budget, kPartLimit, kChunk, c.chunksHeld});
        if (c.settle) readAhead.settle();
        // Reads of 0 and 1 bytes and of random sizes, with a fixed seed.
        std::mt19937 random(c.workers);
        // The generator is captured by reference, so the copy of this lambda that readInPieces
        // gets carries on the same sequence from part to part. The zero-length reads check that
        // asking for nothing is not taken for the end of the part.
        auto next = [&random, &c] {
            const unsigned pick = random() % 8;
            return pick == 0 ? 0 : pick == 1 ? 1 : static_cast<std::size_t>(random() % c.largestRead);
        };
        // Goes through names, not listed, because getPart is to be called only for the names that
        // have a part. The reset after each part puts it back at its start for the next case.
        for (const std::u16string& name : names) {
            EXPECT_EQ(readInPieces(*package, name, next), expected[name]) << opc::toUTF8(name);
            package->getPart(PartName(name)).getInputStream().reset();
        }
    }
}

TEST_F(ReadAheadTest, PartsReadAgainResetSkippedOrAfterwardsGiveThePlainBytes) {
    const std::u16string first = u"/many/1.bin";
    const std::u16string second = u"/many/10.bin";
    const std::u16string skipped = u"/many/11.bin";
    const std::u16string later = u"/many/12.bin";
    const std::u16string afterwards = u"/many/13.bin";
    {
        // All five parts are far below the limit, so each is inflated whole, and the order of this
        // list decides which of them a later request gives up.
        ReadAhead readAhead(package->impl(), {first, second, skipped, later, afterwards},
                            ReadAhead::Limits{2, 1024 * 1024, kPartLimit});
        readAhead.settle();
        opc::InputStream& in = package->getPart(PartName(first)).getInputStream();
        std::uint8_t some[100];
        ASSERT_EQ(in.read(some, sizeof some), sizeof some);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(some), sizeof some), expected[first].bytes.substr(0, 100));
        // A part's content is handed out only once, so after a reset in the middle the stream
        // cannot count on getting it a second time; it must still start again at byte 0.
        in.reset();
        EXPECT_EQ(readWhole(*package, first), expected[first]);
        // Read to its end, the part stays there until it is reset.
        EXPECT_EQ(readWhole(*package, first).bytes, "");
        in.reset();
        EXPECT_EQ(readWhole(*package, first), expected[first]);

        EXPECT_EQ(readWhole(*package, second), expected[second]);
        // Asking for the later part gives up the skipped one, which is listed before it and was
        // not asked for. The skipped part is then read plainly, though it may already have been
        // inflated.
        EXPECT_EQ(readWhole(*package, later), expected[later]);
        EXPECT_EQ(readWhole(*package, skipped), expected[skipped]);

        // A part rewritten after it was listed reads its new content.
        const Part part = package->getPart(PartName(afterwards));
        // The threads were settled before this write, so the old content may already be inflated;
        // it must be refused, because the part is no longer read from the entry that was listed.
        part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>("new"), 3);
        EXPECT_EQ(readWhole(*package, afterwards).bytes, "new");
    }
    package->getPart(PartName(second)).getInputStream().reset();
    EXPECT_EQ(readWhole(*package, second), expected[second]);
}

// A streamed part whose reader stops part way, comes back, or outlives the read-ahead reads
// on plainly from where it was; its thread lets it go, so the parts after it still stream.
TEST_F(ReadAheadTest, StreamedPartsLeftPartWayReadOnPlainly) {
    const std::u16string text = u"/large-text.bin";
    const std::u16string stored = u"/large-stored.bin";
    const std::u16string random = u"/large.bin";
    const std::u16string small = u"/many/1.bin";
    // Makes a single read and leaves the stream where it stops. Asking for 150 KiB takes two whole
    // chunks of 64 KiB and 22 KiB of the third, so one call crosses chunk borders and ends inside
    // a chunk.
    auto readSome = [this](const std::u16string& name, std::size_t count) {
        std::vector<std::uint8_t> some(count);
        const std::size_t n = package->getPart(PartName(name)).getInputStream().read(some.data(), count);
        return std::string(reinterpret_cast<const char*>(some.data()), n);
    };
    for (unsigned chunksHeld : {1u, 2u}) {
        SCOPED_TRACE(chunksHeld);
        {
            // With a single worker, the parts behind one that was left part way can stream only
            // after the thread has let that one go.
            ReadAhead readAhead(package->impl(), {text, stored, random, small},
                                ReadAhead::Limits{1, 1024 * 1024, kPartLimit, kChunk, chunksHeld});
            readAhead.settle();
            // Reset part way, then read again twice.
            EXPECT_EQ(readSome(text, 100), expected[text].bytes.substr(0, 100));
            package->getPart(PartName(text)).getInputStream().reset();
            EXPECT_EQ(readWhole(*package, text), expected[text]);
            package->getPart(PartName(text)).getInputStream().reset();
            EXPECT_EQ(readWhole(*package, text), expected[text]);
            // Left part way for another part, then read on.
            const std::string head = readSome(stored, 150 * 1024);
            // The stored part stands at 153600 of its 307200 bytes while this other one is read to
            // its end. Joining the head to the rest shows that no byte is lost or repeated when
            // its reader comes back.
            EXPECT_EQ(readWhole(*package, random), expected[random]);
            EXPECT_EQ(head + readWhole(*package, stored).bytes, expected[stored].bytes);
            EXPECT_EQ(readWhole(*package, small), expected[small]);
        }
        // Every stream stands at its end here and would give nothing to the next read-ahead's
        // checks.
        for (const std::u16string& name : {text, stored, random, small})
            package->getPart(PartName(name)).getInputStream().reset();
        {
            // Skipped while its thread waits for room; the one after it still streams.
            ReadAhead readAhead(package->impl(), {text, stored, random},
                                ReadAhead::Limits{2, 1024 * 1024, kPartLimit, kChunk, chunksHeld});
            readAhead.settle();
            // Reading the second part first gives up the first, whose thread may be holding chunks
            // that nobody will take. That first part is read last, plainly.
            EXPECT_EQ(readWhole(*package, stored), expected[stored]);
            EXPECT_EQ(readWhole(*package, random), expected[random]);
            EXPECT_EQ(readWhole(*package, text), expected[text]);
        }
        for (const std::u16string& name : {text, stored, random})
            package->getPart(PartName(name)).getInputStream().reset();
        // Declared outside the block so that it outlasts the read-ahead, as the open stream does.
        std::string head;
        {
            // Outlived by its reader.
            ReadAhead readAhead(package->impl(), {text}, ReadAhead::Limits{1, 1024 * 1024, kPartLimit, kChunk, chunksHeld});
            // Stops at byte 153607, which is 22535 bytes into the third chunk, so the plain
            // reading that follows has to start at a position that is no multiple of the chunk
            // size.
            head = readSome(text, 150 * 1024 + 7);
        }
        EXPECT_EQ(head + readWhole(*package, text).bytes, expected[text].bytes);
        package->getPart(PartName(text)).getInputStream().reset();
    }
}

TEST_F(ReadAheadTest, PartsListedBeforeASaveReadTheSavedPackage) {
    ReadAhead readAhead(package->impl(), names, ReadAhead::Limits{2, 1024 * 1024, kPartLimit});
    readAhead.settle();
    // One part is used up before the save and the others are still waiting, so both states meet
    // the change of archive. What was listed describes the archive before the save, and after it
    // the parts must read from the saved one.
    EXPECT_EQ(readWhole(*package, names[0]), expected[names[0]]);
    package->save();
    for (const std::u16string& name : names) {
        package->getPart(PartName(name)).getInputStream().reset();
        EXPECT_EQ(readWhole(*package, name), expected[name]) << opc::toUTF8(name);
    }
}

TEST_F(ReadAheadTest, ThePublicReadAheadGivesThePlainBytes) {
    // Works through its lifetime alone: it has to be a named object, as a temporary would end
    // before the first part is read. Each part is read once, so no reset is needed.
    const PartReadAhead readAhead(*package, names);
    for (const std::u16string& name : names) EXPECT_EQ(readWhole(*package, name), expected[name]) << opc::toUTF8(name);
}

/// Flips bytes in the middle of an entry's stored data.
void damageData(std::string& bytes, const std::string& name) {
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths are
    // little-endian 16-bit values at 26 and 28. The data begins after them, and its compressed
    // size is the 32-bit value at 18.
    const std::size_t local = testing::findEntry(bytes, name).local;
    const std::size_t nameLength = static_cast<std::uint8_t>(bytes[local + 26]) | (static_cast<std::uint8_t>(bytes[local + 27]) << 8);
    const std::size_t extraLength = static_cast<std::uint8_t>(bytes[local + 28]) | (static_cast<std::uint8_t>(bytes[local + 29]) << 8);
    const std::size_t data = local + 30 + nameLength + extraLength;
    const std::size_t middle = data + testing::get32(bytes, local + 18) / 2;
    // Inverting a byte always changes it, whatever it held. The headers stay as they were, so only
    // the data is wrong.
    for (std::size_t i = 0; i < 8; ++i) bytes[middle + i] = static_cast<char>(~bytes[middle + i]);
}

// A damaged entry between sound ones: read ahead, whole or streamed, it gives the same good
// bytes and then fails with the same exception as read plainly, and the entries around it
// read as ever.
TEST(ReadAheadDamage, ADamagedEntryFailsAsItsPlainReadingDoes) {
    // The damaged part is large enough to stream in several chunks; the others are smaller.
    const std::string content = text(300 * 1024, 9);
    // At 96 KiB these are over the 16 KiB limit of the streamed readings too, so the sound
    // neighbours stream as well, in two chunks each.
    const std::string other = text(96 * 1024, 10);
    const struct {
        const char* label;
        bool badCRC;
        // Added to the 307200 bytes of the content. A change of -170 * 1024 declares 133120 bytes,
        // so the declared end lies 2048 bytes past the second chunk; -20 * 1024 puts it inside the
        // fifth.
        std::int64_t sizeChange;
        bool badData;
        bool stored;
    } cases[] = {
        {"wrong CRC", true, 0, false, false},
        {"wrong CRC, stored", true, 0, false, true},
        {"declared longer", false, 5, false, false},
        {"declared shorter", false, -5, false, false},
        {"declared shorter, after a piece", false, -20 * 1024, false, false},
        {"declared shorter, after chunks", false, -170 * 1024, false, false},
        {"damaged data in the middle", false, 0, true, false},
    };
    const struct {
        const char* label;
        // The limit selects the path: 1 MiB is above every part, so all are inflated whole, while
        // 16 KiB is below every one, so all are streamed.
        ReadAhead::Limits limits;
    } readings[] = {
        {"whole", ReadAhead::Limits{3, 2 * 1024 * 1024, 1024 * 1024}},
        {"streamed", ReadAhead::Limits{3, 2 * 1024 * 1024, 16 * 1024, kChunk, 2}},
        {"streamed, one chunk held", ReadAhead::Limits{2, 2 * 1024 * 1024, 16 * 1024, kChunk, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qxtest::TempDir dir;
        const std::string path = dir.file("damaged.zip");
        std::vector<ZipEntry> entries{{"[Content_Types].xml", testing::minimalContentTypes()}};
        // The damaged entry is the fourth of seven, with three sound ones on either side, so both
        // the parts before the failure and those after it are checked.
        for (int i = 0; i < 7; ++i) entries.push_back({"p" + std::to_string(i) + ".bin", i == 3 ? content : other, c.stored});
        testing::writeZip(path, entries);
        std::string bytes = testing::readBytes(path);
        // Flipping one bit of the declared value guarantees a mismatch.
        if (c.badCRC) testing::setDeclaredCRC(bytes, "p3.bin", testing::declaredCRC(bytes, "p3.bin") ^ 1u);
        if (c.sizeChange != 0)
            testing::setDeclaredSize(bytes, "p3.bin", static_cast<std::uint32_t>(content.size() + c.sizeChange));
        if (c.badData) damageData(bytes, "p3.bin");
        testing::writeBytes(path, bytes);

        std::unique_ptr<Package> package = Package::open(path, true);
        std::vector<std::u16string> names;
        std::vector<Outcome> plain;
        for (int i = 0; i < 7; ++i) {
            names.push_back(u"/p" + opc::fromUTF8(std::to_string(i)) + u".bin");
            plain.push_back(readWhole(*package, names.back()));
            package->getPart(PartName(names.back())).getInputStream().reset();
        }
        // Without a failure in the plain reading, the comparisons below would say nothing about
        // how failures are passed on.
        ASSERT_NE(plain[3].failure, "");
        EXPECT_EQ(plain[2].failure, "");
        if (c.badData) {
            // Makes sure that the damage is met only after more than two full chunks were given,
            // so a streamed reading has to pass on good chunks first and then fail.
            EXPECT_GT(plain[3].bytes.size(), 2 * kChunk);
            EXPECT_LT(plain[3].bytes.size(), content.size());
        }

        for (const auto& reading : readings) {
            SCOPED_TRACE(reading.label);
            {
                // The inner block ends this read-ahead before the next one is created on the same
                // package.
                ReadAhead readAhead(package->impl(), names, reading.limits);
                readAhead.settle();
                for (int i = 0; i < 7; ++i) {
                    EXPECT_EQ(readWhole(*package, names[i]), plain[i]) << i;
                    package->getPart(PartName(names[i])).getInputStream().reset();
                }
            }
            // Read again after the failure, the damaged part fails as before.
            ReadAhead readAhead(package->impl(), {names[3]}, reading.limits);
            // The result is dropped: this reading is only there to reach the failure. The stream
            // is not reset before the next one, so that compares the failure alone and not the
            // bytes.
            readWhole(*package, names[3]);
            EXPECT_EQ(readWhole(*package, names[3]).failure, plain[3].failure);
            package->getPart(PartName(names[3])).getInputStream().reset();
        }
    }
}

}  // namespace
}  // namespace model
}  // namespace opc
