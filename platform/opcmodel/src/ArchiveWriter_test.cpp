// The save's own archive writer against libzip's: the same bytes, the same errors.

#include "ArchiveWriter.h"
#include "PackageFile.h"
#include "Spool.h"

#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/model/URI.h>

#include <qxtest/TempDir.h>

#include "FileCallsFixture_test.h"
#include "ZipFixture_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace opc {
namespace model {
namespace detail {
namespace {

using testing::FailingCalls;
using testing::ScopedFileCalls;

// A fixed time, so that the bytes do not depend on the second a save runs in.
constexpr std::time_t kTime = 1700000003;

/// Sets how saves write for as long as it lives.
class ScopedWriting {
public:
    // Both settings are shared by every save in the process, so this object has to live around the
    // save. The destructor puts back false and 0, not the values found here, so one ScopedWriting
    // inside another would end the outer one's settings early.
    explicit ScopedWriting(bool libzipOnly) {
        ArchiveWriting::libzipOnly = libzipOnly;
        ArchiveWriting::fixedTime = kTime;
    }
    ~ScopedWriting() {
        ArchiveWriting::libzipOnly = false;
        ArchiveWriting::fixedTime = 0;
    }
    // A copy's destructor would reset the shared settings while the first object still counts on
    // them.
    ScopedWriting(const ScopedWriting&) = delete;
    ScopedWriting& operator=(const ScopedWriting&) = delete;
};

using Build = std::function<void(Package&)>;

// Creates the part and writes its content in a single call, deflated unless the caller asks
// otherwise. The part is returned so that a caller can add relationships to it.
Part write(Package& package, const std::u16string& name, const std::string& bytes,
           CompressionType compression = CompressionType::Deflate) {
    const Part part =
        package.createPart(PartName(name), ContentType(u"application/octet-stream"), StandardPartInfo(compression, 0));
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return part;
}

/// The exception's class, message and system error code.
std::string describe(const std::exception& error) {
    // The class name is part of the text, so two errors with the same message but different
    // classes compare as different.
    std::string text = std::string(typeid(error).name()) + ": " + error.what();
    if (const auto* io = dynamic_cast<const PackageIOError*>(&error)) text += " [" + io->getErrorCode().message() + "]";
    return text;
}

/// What one save gave: the file's bytes then, the failure (empty when none), and whether the
/// own writer wrote the archive.
struct Saved {
    // Read from the path after the save whether it failed or not, so after a failure this shows
    // what is left there.
    std::string bytes;
    std::string failure;
    bool own = false;
};

// Runs one save under the chosen settings and turns a std::exception into text, so that callers
// can compare failures as they compare bytes. The settings last until the function returns.
Saved save(Package& package, const std::string& path, bool libzipOnly) {
    const ScopedWriting writing(libzipOnly);
    // The counter runs on from save to save, so only its change across this one tells which writer
    // was used.
    const std::uint64_t before = ArchiveWriting::ownArchives;
    Saved saved;
    try {
        package.save();
    } catch (const std::exception& error) {
        saved.failure = describe(error);
    }
    saved.own = ArchiveWriting::ownArchives != before;
    saved.bytes = testing::readBytes(path);
    return saved;
}

/// Where two files first differ, for the failure message.
std::string firstDifference(const std::string& a, const std::string& b) {
    // Counts the equal leading bytes. "abc" against "abd" gives 2. When one string begins the
    // other, the result is the shorter size, as with "ab" and "abc", which also give 2 but differ
    // in the sizes printed.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(at);
}

/// The package that build makes, created anew and saved by the own writer when it may and
/// by libzip.
void expectSameAsLibzip(const qxtest::TempDir& dir, const Build& build, bool own) {
    // Indexed by the libzip flag: 0 is the save free to use the own writer, 1 the save forced to
    // libzip.
    Saved results[2];
    for (const bool libzip : {false, true}) {
        // Cases share the directory and these two names, so the file of the case before is removed
        // first and the package starts from nothing.
        const std::string path = dir.file(libzip ? "libzip.zip" : "own.zip");
        ::unlink(path.c_str());
        std::unique_ptr<Package> package = Package::create(path);
        build(*package);
        results[libzip] = save(*package, path, libzip);
        // A failed assertion leaves only this helper; the caller's loop goes on to its next case.
        ASSERT_EQ(results[libzip].failure, "");
    }
    // When own is false both files come from libzip, and the line that matters is this one: it
    // shows that the save declined the own writer.
    EXPECT_EQ(results[0].own, own);
    EXPECT_FALSE(results[1].own);
    // Compared through a bool, since EXPECT_EQ would print both archives, which can be megabytes
    // of binary.
    EXPECT_TRUE(results[0].bytes == results[1].bytes) << firstDifference(results[0].bytes, results[1].bytes);
}

// For example, prefix "/p" and 12 give "/p12".
std::u16string numbered(const std::u16string& prefix, std::size_t n) {
    return prefix + opc::toString(std::to_string(n), false);
}

// ---------------------------------------------------------------------------------------------
// The same bytes

TEST(ArchiveWriterTest, PackagesOfNewPartsAreTheBytesLibzipWrites) {
    // The odd 123 bytes keep the length from being a multiple of kDeflatePiece, so the last piece
    // is a short one.
    const std::string longText = testing::text(3 * kDeflatePiece + 123, 1);
    const std::string longStored = testing::randomBytes(2 * 1024 * 1024 + 77, 2);
    struct Case {
        const char* what;
        Build build;
        bool own;  // written by the own writer
    };
    // Some builds capture the long strings above by reference, so the cases can only run while
    // this test's locals are alive. Each build runs twice, once per writer, and so has to make the
    // same package both times.
    const std::vector<Case> cases{
        {"no parts", [](Package&) {}, true},
        {"a part never written",
         [](Package& p) {
             // No output stream is opened here, unlike in the next two cases, where an empty
             // content is written.
             p.createPart(PartName(u"/none.bin"), ContentType(u"application/octet-stream"),
                          StandardPartInfo(CompressionType::Deflate, 0));
         },
         true},
        {"an empty part, deflated", [](Package& p) { write(p, u"/empty.bin", ""); }, true},
        {"an empty part, stored", [](Package& p) { write(p, u"/empty.bin", "", CompressionType::Stored); }, true},
        {"stored and deflated parts",
         [](Package& p) {
             // Text and random bytes each go through both methods, so deflated and stored entries
             // of either kind stand side by side.
             write(p, u"/a.txt", testing::text(5000, 3), CompressionType::Stored);
             write(p, u"/b.txt", testing::text(5000, 4));
             write(p, u"/c.bin", testing::randomBytes(3000, 5));
             write(p, u"/d.bin", testing::randomBytes(3000, 6), CompressionType::Stored);
         },
         true},
        // Writing the second part takes the first as complete and deflates it ahead.
        {"a part deflated ahead and one in the save",
         [](Package& p) {
             write(p, u"/ahead.xml", testing::text(40000, 7));
             write(p, u"/last.xml", testing::text(40000, 8));
         },
         true},
        {"a part of many pieces", [&](Package& p) { write(p, u"/long.txt", longText); }, true},
        {"a stored part longer than the write window, between others",
         [&](Package& p) {
             // The short part after the long one shows a wrong offset, as its place in the file
             // depends on the length of everything before it.
             write(p, u"/a.txt", "before");
             write(p, u"/long.bin", longStored, CompressionType::Stored);
             write(p, u"/z.txt", "after");
         },
         true},
        {"names beyond ASCII",
         [](Package& p) {
             // Between them the names need UTF-8 sequences of two, three and four bytes; the last
             // one is also a surrogate pair in UTF-16.
             write(p, u"/donn\u00e9es/\u00e9t\u00e9.xml", "<a/>");
             write(p, u"/\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", "text", CompressionType::Stored);
             write(p, u"/emoji/\U0001F600.bin", "smile");
         },
         true},
        {"relationships",
         [](Package& p) {
             // Relationships of the package and of a part, internal and external, so that their
             // own entries are compared along with the parts.
             p.createInternalRelationship(u"http://example.com/main", URI(u"/a.xml"), u"");
             p.createExternalRelationship(u"http://example.com/link", URI(u"http://example.com/"), u"ext");
             Part part = write(p, u"/a.xml", "<a/>");
             part.createInternalRelationship(u"http://example.com/next", URI(u"b.xml"), u"");
             write(p, u"/b.xml", "<b/>");
         },
         true},
        // With [Content_Types].xml, one entry short of what needs the ZIP64 end records, and
        // that many: left to libzip.
        {"65534 entries",
         [](Package& p) {
             // 65533 parts and [Content_Types].xml make 65534 entries, or 0xFFFE, the largest
             // count the 16-bit field of the plain end record can state as a number.
             for (std::size_t i = 0; i < 65533; ++i)
                 p.createPart(PartName(numbered(u"/p", i)), ContentType(u"application/octet-stream"),
                              StandardPartInfo(CompressionType::Stored, 0));
         },
         true},
        {"65535 entries",
         [](Package& p) {
             // One part more makes 65535, or 0xFFFF, the value that refers a reader to the ZIP64
             // records instead of giving a count.
             for (std::size_t i = 0; i < 65534; ++i)
                 p.createPart(PartName(numbered(u"/p", i)), ContentType(u"application/octet-stream"),
                              StandardPartInfo(CompressionType::Stored, 0));
         },
         false},
    };
    const qxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSameAsLibzip(dir, c.build, c.own);
    }
}

TEST(ArchiveWriterTest, RandomPackagesAreTheBytesLibzipWrites) {
    // Each run draws a new seed and prints it. QXTEST_SEED replaces it, and the same seed leads to
    // the same packages.
    unsigned seed = std::random_device()();
    if (const char* given = std::getenv("QXTEST_SEED")) seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::printf("ArchiveWriter random packages: seed %u (set QXTEST_SEED to replay it)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::u16string folders[] = {u"/", u"/word/", u"/x/y/", u"/caf\u00e9/", u"/\u6587\u66f8/"};
    // The sixth size is beyond the reach of the usual draw, r() % 5, and is picked by a separate
    // one below.
    const std::size_t sizes[] = {0, 1, 100, 5000, 70000, kDeflateWhole + 1};
    const qxtest::TempDir dir;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("package " + std::to_string(round));
        // Drawn outside the lambda, because the build runs once for each writer. Starting its own
        // generator from this number gives both runs the same package; drawing from the outer
        // generator would give them two different ones.
        const unsigned packageSeed = random();
        const Build build = [&folders, &sizes, packageSeed](Package& p) {
            std::mt19937 r(packageSeed);
            const int parts = static_cast<int>(r() % 9);
            for (int i = 0; i < parts; ++i) {
                // The index keeps names distinct even when two parts land in one folder, as in
                // "/word/part2.xml" and "/word/part3.xml".
                const std::u16string name = numbered(folders[r() % 5] + u"part", static_cast<std::size_t>(i)) +
                                            (r() % 2 ? u".xml" : u".bin");
                const CompressionType compression = r() % 3 ? CompressionType::Deflate : CompressionType::Stored;
                // The longest size is rare: it costs most.
                std::size_t size = sizes[r() % 5];
                if (r() % 40 == 0) size = sizes[5];
                const std::string bytes = r() % 2 ? testing::text(size, r()) : testing::randomBytes(size, r());
                // About one part in eight is created but never written, whatever bytes were drawn
                // for it.
                Part part = r() % 8 ? write(p, name, bytes, compression)
                                    : p.createPart(PartName(name), ContentType(u"application/octet-stream"),
                                                   StandardPartInfo(compression, 0));
                // Up to two relationships. Their target "/t" is not a part of the package, which
                // the save accepts.
                for (unsigned k = r() % 3; k > 0; --k)
                    part.createInternalRelationship(u"http://example.com/r", URI(u"/t"), u"");
            }
            for (unsigned k = r() % 3; k > 0; --k)
                p.createInternalRelationship(u"http://example.com/p", URI(u"/t"), u"");
        };
        // At most eight parts, all of them new, so nothing here gives the save a reason to fall
        // back to libzip.
        expectSameAsLibzip(dir, build, true);
        // Stops at the first package that differs, so the report holds one round with its number
        // and seed.
        if (::testing::Test::HasFailure()) break;
    }
}

// ---------------------------------------------------------------------------------------------
// Which writer

TEST(ArchiveWriterTest, OnlyASaveWithNoEntryCopiedFromTheOldFileTakesTheOwnWriter) {
    const qxtest::TempDir dir;
    const std::string path = dir.file("package.zip");
    struct Step {
        const char* what;
        // Takes over the package of the step before. A step either hands it back or ignores it,
        // and then it is destroyed and the step's own package takes its place.
        std::function<std::unique_ptr<Package>(std::unique_ptr<Package>)> change;
        bool own;
    };
    // The order matters: the first step writes the file that the later ones save over or open
    // again.
    const std::vector<Step> steps{
        {"a new package",
         [&](std::unique_ptr<Package>) {
             std::unique_ptr<Package> p = Package::create(path);
             write(*p, u"/a.txt", "a");
             write(*p, u"/b.txt", "b");
             return p;
         },
         true},
        // The parts are read from the file the save wrote now, and copied from it.
        {"the same package saved again", [](std::unique_ptr<Package> p) { return p; }, false},
        {"one part of two rewritten",
         [&](std::unique_ptr<Package>) {
             // "/b.txt" is left alone, so its entry is copied from the old file, and one copied
             // entry is enough to rule out the own writer.
             std::unique_ptr<Package> p = Package::open(path);
             p->getPart(PartName(u"/a.txt")).getOutputStream().write(reinterpret_cast<const std::uint8_t*>("A"), 1);
             return p;
         },
         false},
        {"every part rewritten",
         [&](std::unique_ptr<Package>) {
             // With both parts rewritten no part's data is taken from the old file, although the
             // package was opened from it.
             std::unique_ptr<Package> p = Package::open(path);
             for (const char* name : {"/a.txt", "/b.txt"}) {
                 p->getPart(PartName(opc::toString(name, false)))
                     .getOutputStream()
                     .write(reinterpret_cast<const std::uint8_t*>("X"), 1);
             }
             return p;
         },
         true},
    };
    // Null for the first step, which ignores its argument.
    std::unique_ptr<Package> package;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        package = step.change(std::move(package));
        const Saved saved = save(*package, path, false);
        EXPECT_EQ(saved.failure, "");
        EXPECT_EQ(saved.own, step.own);
    }
    // Reads the file back through a new package: it must hold the "X" of the last step, not the
    // "a" written first.
    EXPECT_EQ(testing::contentOf(*Package::open(path, true), u"/a.txt"), "X");
}

TEST(ArchiveWriterTest, ArchivesThatCouldNeedZip64AreLeftToLibzip) {
    const qxtest::TempDir dir;
    SpoolFile file(dir.path(), "package.zip");
    SpooledContent spool(file);
    DeflatePipeline pipeline(0);
    const std::string text = "some text";
    std::vector<ArchiveEntry> entries{{"text", ArchiveEntry::Data::Deflated, ZIP_CM_DEFLATE, pipeline.addText(text)},
                                      {"empty", ArchiveEntry::Data::Empty, ZIP_CM_STORE}};
    // The plain entries are accepted, so each refusal below is down to the one entry added to
    // them.
    EXPECT_TRUE(ArchiveWriter::canWrite(entries, pipeline));

    // A content whose size may deflate to 4 GiB; never read.
    const auto readNothing = [](const void*, std::uint64_t, std::uint8_t*, std::size_t) -> std::size_t { return 0; };
    std::vector<ArchiveEntry> large = entries;
    // The size, 4294966295, still fits in 32 bits by itself. The refusal has to allow for data
    // that grows when deflated, since the true deflated size is not known when the writer is
    // chosen.
    large.push_back({"huge", ArchiveEntry::Data::Deflated, ZIP_CM_DEFLATE,
                     pipeline.addRead(readNothing, nullptr, 0xFFFFFFFFull - 1000)});
    EXPECT_FALSE(ArchiveWriter::canWrite(large, pipeline));

    std::vector<ArchiveEntry> copied = entries;
    // This entry has no content in the pipeline; its kind alone decides.
    copied.push_back({"copied", ArchiveEntry::Data::Copied, ZIP_CM_DEFLATE});
    EXPECT_FALSE(ArchiveWriter::canWrite(copied, pipeline));

    std::vector<ArchiveEntry> longName = entries;
    // A zip header gives the length of a name in 16 bits, at most 65535 bytes, and 70000 does not
    // fit.
    longName.push_back({std::string(70000, 'n'), ArchiveEntry::Data::Empty, ZIP_CM_STORE});
    EXPECT_FALSE(ArchiveWriter::canWrite(longName, pipeline));
}

// ---------------------------------------------------------------------------------------------
// The same errors

class ArchiveWriterErrorTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("package.zip"); }

    // All seeds are fixed, so every call builds the same package and the results can be compared
    // byte for byte. Small, stored, long and random parts together make the save write many times,
    // which gives the test many places to fail.
    static void build(Package& p) {
        for (std::size_t i = 0; i < 20; ++i) write(p, numbered(u"/small", i) + u".xml", testing::text(3000, i));
        write(p, u"/stored.bin", testing::randomBytes(1536 * 1024, 9), CompressionType::Stored);
        write(p, u"/long.txt", testing::text(3 * 1024 * 1024, 10));
        write(p, u"/random.bin", testing::randomBytes(200 * 1024, 11));
    }

    qxtest::TempDir dir;
};

// Whichever write of the save fails, and by whichever writer, the save fails the same way,
// the old file stays, and once the fault is gone the same package saves whole.
TEST_F(ArchiveWriterErrorTest, EveryFailedWriteFailsTheSaveAsLibzipDoes) {
    {
        std::unique_ptr<Package> old = Package::create(path());
        write(*old, u"/old.txt", "old");
        old->save();
    }
    // What must still be at the path after each failed save.
    const std::string before = testing::readBytes(path());
    for (const int error : {ENOSPC, EIO}) {
        for (const bool libzip : {false, true}) {
            SCOPED_TRACE(std::string(libzip ? "libzip" : "own writer") + ", " + std::strerror(error));
            // A clean save first: the bytes a save must give, and how many writes it makes.
            const std::string clean = dir.file("clean.zip");
            std::unique_ptr<Package> reference = Package::create(clean);
            build(*reference);
            // INT_MAX is a call number the save does not reach, so nothing fails and the object
            // only counts the writes.
            FailingCalls counting(FailingCalls::Call::Pwrite, error, INT_MAX);
            Saved expected;
            {
                // The block ends the replacement of the file calls right after the save, so that
                // the count covers this save alone.
                const ScopedFileCalls scoped(counting);
                expected = save(*reference, clean, libzip);
            }
            ASSERT_EQ(expected.failure, "");
            ASSERT_EQ(expected.own, !libzip);
            // At least three writes, so that there is one between the first and the last to fail.
            ASSERT_GT(counting.calls(), 2);
            // Built once for both writers: the text and code depend on the path and the system
            // error, not on who was writing. For ENOSPC the message ends in "Write error: " and
            // the system's text for a full disk.
            const std::string failure = describe(PackageIOError(
                "Could not save package " + path() + ": Write error: " + std::strerror(error),
                boost::system::error_code(error, boost::system::system_category())));
            // The clean save made the same package with the same writer, so its count gives the
            // range: each write from the first to the last fails once.
            for (int nth = 1; nth <= counting.calls(); ++nth) {
                SCOPED_TRACE("write " + std::to_string(nth) + " of " + std::to_string(counting.calls()));
                // Creating a package at the path of an existing file must leave that file alone
                // until a save succeeds, which the checks below rely on.
                std::unique_ptr<Package> package = Package::create(path());
                build(*package);
                FailingCalls calls(FailingCalls::Call::Pwrite, error, nth);
                Saved failed;
                {
                    const ScopedFileCalls scoped(calls);
                    failed = save(*package, path(), libzip);
                }
                EXPECT_EQ(failed.failure, failure);
                EXPECT_TRUE(failed.bytes == before);
                // The exact set of names shows that a failed save leaves no temporary file behind.
                EXPECT_EQ(qxtest::folderEntries(dir.path()), (std::set<std::string>{"clean.zip", "package.zip"}));

                // The same object is saved again without a new build, so the failed save must not
                // have used up or damaged its contents.
                const Saved again = save(*package, path(), libzip);
                EXPECT_EQ(again.failure, "");
                EXPECT_TRUE(again.bytes == expected.bytes) << firstDifference(again.bytes, expected.bytes);
                // The second save replaced the old file, so it is put back for the next round.
                testing::writeBytes(path(), before);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

/// A content held in memory whose reads fail from a position on, as a spool's fail or as
/// deflating fails.
struct FailingContent {
    std::string bytes;
    // The first read that would go past this position throws. With 0, every read of at least one
    // byte fails.
    std::uint64_t failAt;
    bool readError;  // else the deflater fails
};

// The read callback handed to the pipeline, with the FailingContent as its untyped argument. That
// object must stay alive until the archive is written.
std::size_t readFailing(const void* content, std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    const auto& failing = *static_cast<const FailingContent*>(content);
    // A read that ends exactly at failAt still succeeds. With failAt at 2 * kDeflatePiece + 1,
    // reads within the first two pieces pass and the one reaching further into the third throws.
    if (position + count > failing.failAt) {
        if (failing.readError) {
            throw PackageIOError("Could not read the temporary file of package package.zip",
                                 boost::system::error_code(EIO, boost::system::system_category()));
        }
        // A class other than PackageIOError, which the save reports as "Internal error" and not as
        // a read error.
        throw std::runtime_error("deflate failed");
    }
    return readHeldBytes<std::string>(&failing.bytes, position, buffer, count);
}

using MakeEntries = std::function<std::vector<ArchiveEntry>(DeflatePipeline&)>;

/// What one writer gives for the entries: the file's bytes, or the failure.
Saved writeEntries(const std::string& path, bool libzip, const MakeEntries& make) {
    const FileDescriptor fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd.valid());
    // Each run has its own pipeline, made before the entries because they hold what its add calls
    // return.
    DeflatePipeline pipeline(2);
    const std::vector<ArchiveEntry> entries = make(pipeline);
    Saved saved;
    // Set from the request, since the writers are called directly here and not chosen by a save.
    saved.own = !libzip;
    try {
        if (libzip) {
            writeWithLibzip(fd.get(), entries, pipeline, kTime, nullptr, "package.zip");
        } else {
            // The own writer is used only for entries that canWrite accepts, so the test checks
            // that first.
            EXPECT_TRUE(ArchiveWriter::canWrite(entries, pipeline));
            // Both writers get the same time and package name, so neither the bytes nor the
            // messages can differ on that account.
            ArchiveWriter(fd.get(), pipeline, kTime).write(entries, "package.zip");
        }
    } catch (const std::exception& error) {
        saved.failure = describe(error);
    }
    saved.bytes = testing::readBytes(path);
    return saved;
}

TEST(ArchiveWriterTest, AContentThatFailsFailsTheArchiveAsLibzipDoes) {
    const qxtest::TempDir dir;
    const std::string longText = testing::text(3 * kDeflatePiece + 5, 12);
    SpoolFile file(dir.path(), "package.zip");
    struct Case {
        const char* what;
        FailingContent content;
        bool stored;      // a spool, stored: else deflated through the pipeline
        bool cutShort;    // the spool's file is emptied after the content was added
        // Null when the archive is expected to be written without an error.
        const char* failure;
    };
    // The positions choose the piece that fails: 0 the first, kDeflatePiece + 9 the second, 2 *
    // kDeflatePiece + 1 the third. The cases with a spool do not use failAt or readError.
    const std::vector<Case> cases{
        {"a content fails to deflate", {"some text", 0, false}, false, false, "Internal error"},
        {"the third piece of a long content fails to deflate", {longText, 2 * kDeflatePiece + 1, false}, false, false,
         "Internal error"},
        {"a content cannot be read", {"some text", 0, true}, false, false, "Read error: Input/output error"},
        {"a long content cannot be read part way", {longText, kDeflatePiece + 9, true}, false, false,
         "Read error: Input/output error"},
        {"a spool that lost its bytes, deflated", {longText, 0, false}, false, true, "Read error: Success"},
        // libzip stores what a source gives, however short.
        {"a spool that lost its bytes, stored", {longText, 0, false}, true, true, nullptr},
        {"a spool stored whole", {longText, 0, false}, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Saved results[2];
        for (const bool libzip : {false, true}) {
            // The spool file is shared by all runs, so each starts by emptying it and appending
            // the content anew; a cut-short run has also emptied it midway.
            file.clear();
            SpooledContent spool(file);
            spool.append(reinterpret_cast<const std::uint8_t*>(c.content.bytes.data()), c.content.bytes.size());
            // Kept outside the lambda so that it is still alive while the entries are written,
            // after make has returned.
            const std::string before = testing::text(2000, 13);
            const MakeEntries make = [&](DeflatePipeline& pipeline) {
                std::vector<ArchiveEntry> entries{
                    {"before.txt", ArchiveEntry::Data::Deflated, ZIP_CM_DEFLATE, pipeline.addText(before)}};
                // The entry under test stands between two good ones, so a failure comes with an
                // entry before it and another still to follow.
                ArchiveEntry failing{"content", ArchiveEntry::Data::Deflated, ZIP_CM_DEFLATE};
                // A stored entry bypasses the pipeline and points to the spool itself; the other
                // two kinds are deflated through it.
                if (c.stored) {
                    failing.data = ArchiveEntry::Data::Stored;
                    failing.method = ZIP_CM_STORE;
                    failing.spool = &spool;
                } else if (c.cutShort) {
                    failing.content = pipeline.addSpool(spool);
                } else {
                    failing.content = pipeline.addRead(readFailing, &c.content, c.content.bytes.size());
                }
                entries.push_back(failing);
                // An empty entry that names the deflate method, where the other tests with empty
                // entries use the stored one.
                entries.push_back({"after.txt", ArchiveEntry::Data::Empty, ZIP_CM_DEFLATE});
                if (c.cutShort) file.clear();
                return entries;
            };
            results[libzip] = writeEntries(dir.file(libzip ? "libzip.zip" : "own.zip"), libzip, make);
        }
        if (c.failure) {
            // The system code is EIO in each failing case, even for "Internal error" and for the
            // read error whose text says "Success"; only the message tells them apart.
            const std::string failure = describe(PackageIOError(
                std::string("Could not save package package.zip: ") + c.failure,
                boost::system::error_code(EIO, boost::system::system_category())));
            // The own writer is held to the exact text here and libzip to the own writer's below,
            // so both are checked. Bytes are compared only when the archive succeeds.
            EXPECT_EQ(results[0].failure, failure);
        } else {
            EXPECT_EQ(results[0].failure, "");
            EXPECT_TRUE(results[0].bytes == results[1].bytes) << firstDifference(results[0].bytes, results[1].bytes);
        }
        EXPECT_EQ(results[0].failure, results[1].failure);
    }
}

// libzip guesses a name's encoding from its bytes alone; the UTF-8 flag follows the guess.
TEST(ArchiveWriterTest, EntryNamesAreFlaggedUTF8ExactlyWhenLibzipGuessesSo) {
    const qxtest::TempDir dir;
    // Plain ASCII, control characters and valid sequences of two to four bytes, then malformed
    // ones: cut short, a lone continuation byte, a Latin-1 byte, an overlong form and an encoded
    // surrogate. One literal is split after \x80 because the "b" that follows would otherwise be
    // read as another hex digit.
    const std::vector<std::string> names{
        "ascii.txt",     "tab\tand\r\nbreaks", "delete\x7f",     "control\x01",        "caf\xc3\xa9",
        "\xe6\x96\x87\xe6\x9b\xb8", "\xf0\x9f\x98\x80.bin", "cut\xc3",  "cut\xe6\x96",      "lone\x80" "byte",
        "bad\xe9.txt",  "\xc3\xa9\xff",      "overlong\xc0\xaf", "surrogate\xed\xa0\x80",
    };
    for (const std::string& name : names) {
        // PrintToString escapes the bytes that could not be printed as they are.
        SCOPED_TRACE(::testing::PrintToString(name));
        Saved results[2];
        for (const bool libzip : {false, true}) {
            // The entry has no data, so the files consist of headers alone and a different flag
            // shows up as different bytes.
            results[libzip] = writeEntries(dir.file(libzip ? "libzip.zip" : "own.zip"), libzip, [&](DeflatePipeline&) {
                return std::vector<ArchiveEntry>{{name, ArchiveEntry::Data::Empty, ZIP_CM_STORE}};
            });
        }
        EXPECT_EQ(results[0].failure, "");
        EXPECT_TRUE(results[0].bytes == results[1].bytes) << firstDifference(results[0].bytes, results[1].bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// Other readers

// What the own writer writes opens with libzip, checked whole, and reads back with unzip and
// Python's zipfile, CRCs checked and the entries' time the save's; and the package reads its
// parts from it once it binds to it after the save.
TEST(ArchiveWriterTest, WhatItWritesOtherReadersCheckAndRead) {
    // The test runs outside programs, and without them it is skipped before it makes anything.
    if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    const qxtest::TempDir dir;
    const std::string path = dir.file("package.zip");
    const std::vector<std::pair<std::u16string, std::string>> contents{
        {u"/empty.bin", ""},
        {u"/small.xml", "<a/>"},
        {u"/stored.bin", testing::randomBytes(1536 * 1024, 14)},
        {u"/long.txt", testing::text(3 * kDeflatePiece + 7, 15)},
        {u"/caf\u00e9/\u00e9t\u00e9.txt", testing::text(5000, 16)},
    };
    std::unique_ptr<Package> package = Package::create(path);
    for (const auto& content : contents) {
        write(*package, content.first, content.second,
              content.first == u"/stored.bin" ? CompressionType::Stored : CompressionType::Deflate);
    }
    package->createInternalRelationship(u"http://example.com/main", URI(u"/small.xml"), u"");
    // Without this the checks below could pass on an archive that libzip wrote.
    ASSERT_TRUE(save(*package, path, false).own);

    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure more strictly on opening, so
    // headers that disagree fail here.
    ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    ASSERT_TRUE(archive) << zipErrorText(error);
    // Five parts and two more entries, [Content_Types].xml and the package's relationships, make
    // seven.
    EXPECT_EQ(zip_get_num_entries(archive.get(), 0), static_cast<zip_int64_t>(contents.size() + 2));
    for (const auto& content : contents) {
        // Part names begin with a slash and entry names do not: "/small.xml" is the entry
        // "small.xml".
        const std::string name = opc::toUTF8(content.first.substr(1));
        SCOPED_TRACE(name);
        ZipFilePtr entry(zip_fopen(archive.get(), name.c_str(), 0));
        ASSERT_TRUE(entry) << zipErrorText(archive.get());
        // The spare byte also lets an entry that is too long show up as a larger count.
        std::string bytes(content.second.size() + 1, '\0');
        // Reading past the end makes libzip check the CRC.
        const zip_int64_t n = zip_fread(entry.get(), &bytes[0], bytes.size());
        EXPECT_EQ(n, static_cast<zip_int64_t>(content.second.size())) << zipErrorText(entry.get());
        // zip_fread gives -1 on an error, which as an unsigned size would be enormous.
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        EXPECT_TRUE(bytes == content.second);
        EXPECT_TRUE(testing::contentOf(*package, content.first) == content.second) << "the saved package";
    }

    EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str()), 0) << "unzip finds a fault";
    const std::string byUnzip = dir.file("unzip");
    ASSERT_EQ(std::system(("unzip -q '" + path + "' -d '" + byUnzip + "'").c_str()), 0);
    // Zip times are local and count in steps of two seconds, so the script rounds down: the 23rd
    // second of kTime is expected as 22. The script holds no single quotes, as it is passed to the
    // shell inside them.
    const std::string script =
        "import sys, time, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "t = time.localtime(int(sys.argv[3]))\n"
        "expected = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec // 2 * 2)\n"
        "assert all(i.date_time == expected for i in z.infolist()), [i.date_time for i in z.infolist()]\n"
        "z.extractall(sys.argv[2])\n";
    const std::string byPython = dir.file("python");
    // The script sees the archive as argv[1], the folder to extract to as argv[2] and the time as
    // argv[3].
    ASSERT_EQ(std::system(("python3 -c '" + script + "' '" + path + "' '" + byPython + "' " + std::to_string(kTime))
                              .c_str()),
              0);
    for (const auto& content : contents) {
        const std::string name = opc::toUTF8(content.first.substr(1));
        EXPECT_TRUE(qxtest::readFile(byUnzip + "/" + name) == content.second) << "unzip: " << name;
        EXPECT_TRUE(qxtest::readFile(byPython + "/" + name) == content.second) << "Python's zipfile: " << name;
    }
}

}  // namespace
}  // namespace detail
}  // namespace model
}  // namespace opc
