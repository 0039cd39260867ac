/*
 * Checks packages from the outside: most tests create one in a temporary folder, add parts and
 * relationships, save, then open the file again and compare what comes back. Nothing reaches the
 * disk as a package until save() runs, so inner scopes end one package before the next opens the
 * same path, and later checks read the file rather than memory. The compression methods and the
 * listing of the folder are read without the package classes, as a second view of the result.
 * Other tests drive the shared part streams, the load and save calls of data managers, failing
 * saves, and the memory and open files that large packages need.
 */
#include <opc/model/DataManager.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>

#include <opc/Text.h>

#include <qxtest/Expect.h>
#include <qxtest/TempDir.h>

#include "ZipFixture_test.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

namespace opc {
namespace model {
namespace {

using testing::contentOf;
using testing::randomBytes;
using testing::readAll;
using testing::ZipEntry;

// The tests pass one of these two to createPart, so that entryMethods can later compare the method
// found in the file with the one asked for.
const StandardPartInfo kDeflate(CompressionType::Deflate, 0);
const StandardPartInfo kStored(CompressionType::Stored, 0);
// Two different types are enough to show that getRelationshipsByType filters and keeps the order
// of creation.
const std::u16string kTypeA = u"http://example.com/relationships/a";
const std::u16string kTypeB = u"http://example.com/relationships/b";

// Each call asks the part for its output stream anew, and such a request replaces the content. Two
// calls on one part therefore leave only the second text; a test that wants to append must keep
// the stream and write to it directly.
void write(const Part& part, const std::string& bytes) {
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

using qxtest::folderEntries;

/// The compression method of each entry, read with libzip alone.
std::map<std::string, int> entryMethods(const std::string& path) {
    // Keys are entry names as the archive holds them, without the leading slash of a part name:
    // the part /word/document.xml is found as "word/document.xml".
    std::map<std::string, int> methods;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr);
    // A failed EXPECT does not leave the function, so this return keeps the null archive away from
    // the calls below. The caller gets an empty map, on which at() throws.
    if (!archive) return methods;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        methods[st.name] = st.comp_method;
    }
    // The archive was only read, so it is released without writing anything back.
    zip_discard(archive);
    return methods;
}

// GoogleTest makes a new fixture object for each test, so tests share no folder and may all use
// the same file name.
class PackageTest : public ::testing::Test {
protected:
    // Names the file without making it. Package::create accepts the path while nothing is there,
    // and the first save brings the file into being.
    std::string path() const { return dir.file("package.zip"); }
    qxtest::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Round trips

TEST_F(PackageTest, WrittenPartsAndRelationshipsReadBackExactly) {
    // 3 * 1048576 + 17 = 3145745 bytes. The odd length leaves a partial last block for a buffer of
    // any even size, so a lost or padded tail would show.
    const std::string big = randomBytes(3 * 1024 * 1024 + 17, 1);
    {
        // The scope destroys this package before the file is opened below, so the comparisons see
        // what was saved and not what was still in memory.
        std::unique_ptr<Package> package = Package::create(path());
        EXPECT_FALSE(package->isReadOnly());
        Part document = package->createPart(PartName(u"/word/document.xml"), ContentType(u"application/xml"), kDeflate);
        write(document, "<doc/>");
        Part media = package->createPart(PartName(u"/word/media/big.bin"),
                                         ContentType(u"application/octet-stream"), kStored);
        write(media, big);
        package->createPart(PartName(u"/empty.txt"), ContentType(u"text/plain;charset=utf-8"), kDeflate);

        // An empty ID asks the package to choose one; a given ID such as "ext" is kept as it is.
        EXPECT_EQ(package->createInternalRelationship(kTypeA, URI(u"word/document.xml"), u"").getID(), u"rId1");
        // The ampersand and the quotes cannot stand as they are in a quoted XML attribute. The
        // target must be escaped on writing and come back unchanged after reading.
        EXPECT_EQ(package->createExternalRelationship(kTypeB, URI(u"http://example.com/x?a=1&b=\"2\""), u"ext").getID(),
                  u"ext");
        // This third relationship gets rId3 although rId2 is free, because "ext" was created in
        // between. Generated numbers may have gaps.
        EXPECT_EQ(package->createInternalRelationship(kTypeA, URI(u"/empty.txt"), u"").getID(), u"rId3");
        document.createInternalRelationship(kTypeB, URI(u"media/big.bin"), u"rIdImage");
        package->save();
    }

    std::unique_ptr<Package> package = Package::open(path());
    // The parts come back in name order, not in the order of creation, which was document.xml,
    // big.bin, empty.txt. The exact list also shows that the content types and relationships
    // entries are not reported as parts.
    std::vector<std::u16string> names;
    for (const Part& part : package->getParts()) names.push_back(part.getName().toString());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"/empty.txt", u"/word/document.xml", u"/word/media/big.bin"}));

    EXPECT_EQ(contentOf(*package, u"/word/document.xml"), "<doc/>");
    EXPECT_EQ(contentOf(*package, u"/word/media/big.bin"), big);
    EXPECT_EQ(contentOf(*package, u"/empty.txt"), "");
    EXPECT_EQ(package->getPart(PartName(u"/empty.txt")).getContentType(), ContentType(u"text/plain;charset=utf-8"));
    EXPECT_EQ(package->getPart(PartName(u"/word/media/big.bin")).getContentType(),
              ContentType(u"application/octet-stream"));

    // Relationships, unlike parts, keep the order in which they were created, so index 1 is the
    // external one.
    const std::vector<Relationship> all = package->getRelationships();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].getTargetMode(), TargetMode::External);
    EXPECT_EQ(all[1].getTargetURI().toString(), u"http://example.com/x?a=1&b=\"2\"");
    const std::vector<Relationship> byType = package->getRelationshipsByType(kTypeA);
    ASSERT_EQ(byType.size(), 2u);
    EXPECT_EQ(byType[0].getID(), u"rId1");
    // The target was given as "word/document.xml" and is resolved against the package root, which
    // gives the leading slash.
    EXPECT_EQ(byType[0].getTargetURI().toString(), u"/word/document.xml");
    EXPECT_EQ(byType[1].getID(), u"rId3");
    EXPECT_TRUE(package->getRelationshipsByType(u"http://example.com/none").empty());

    const std::vector<Relationship> partRelationships =
        package->getPart(PartName(u"/word/document.xml")).getRelationships();
    ASSERT_EQ(partRelationships.size(), 1u);
    EXPECT_EQ(partRelationships[0].getID(), u"rIdImage");
    // The raw target stays as it was given. The resolved one starts from the folder of the source:
    // /word/ plus media/big.bin gives /word/media/big.bin.
    EXPECT_EQ(partRelationships[0].getRawTargetURI().toString(), u"media/big.bin");
    EXPECT_EQ(partRelationships[0].getTargetURI().toString(), u"/word/media/big.bin");

    // Looks at the archive itself: at() throws for an absent entry and so fails the test, and the
    // last three lines check the entries the package adds on its own beside the parts.
    const std::map<std::string, int> methods = entryMethods(path());
    EXPECT_EQ(methods.at("word/media/big.bin"), ZIP_CM_STORE);
    EXPECT_EQ(methods.at("word/document.xml"), ZIP_CM_DEFLATE);
    EXPECT_TRUE(methods.count("[Content_Types].xml"));
    EXPECT_TRUE(methods.count("_rels/.rels"));
    EXPECT_TRUE(methods.count("word/_rels/document.xml.rels"));
}

TEST_F(PackageTest, SavingAgainKeepsUnchangedEntriesAsStoredAndChangesOnlyWhatWasWritten) {
    // These bytes are written once and then carried through three saves, while b.xml is rewritten
    // between the first and the second.
    const std::string big = randomBytes(512 * 1024, 2);
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(package->createPart(PartName(u"/a.bin"), ContentType(u"application/octet-stream"), kDeflate), big);
        write(package->createPart(PartName(u"/b.xml"), ContentType(u"application/xml"), kStored), "<b/>");
        package->save();
        // The package stays usable after a save, and a second save writes the same content.
        write(package->getPart(PartName(u"/b.xml")), "<b2/>");
        package->save();
        // Read after the second save from the package still open, which must find both the part it
        // carried over and the one it replaced.
        EXPECT_EQ(contentOf(*package, u"/a.bin"), big);
        EXPECT_EQ(contentOf(*package, u"/b.xml"), "<b2/>");
    }
    const std::string before = testing::readBytes(path());
    {
        // Opens and saves without any change, so differences between before and after could come
        // only from the save itself.
        std::unique_ptr<Package> package = Package::open(path());
        package->save();
    }
    const std::string after = testing::readBytes(path());
    // An equal checksum in both files shows that the carried-over entry still declares the same
    // content.
    EXPECT_EQ(testing::declaredCRC(before, "a.bin"), testing::declaredCRC(after, "a.bin"));
    // The reopened package was not told how b.xml is compressed, so Stored must have been taken
    // over from the file.
    EXPECT_EQ(entryMethods(path()).at("b.xml"), ZIP_CM_STORE);
    std::unique_ptr<Package> package = Package::open(path());
    EXPECT_EQ(contentOf(*package, u"/a.bin"), big);
    EXPECT_EQ(contentOf(*package, u"/b.xml"), "<b2/>");
    // The package must be the one file left in the folder; a leftover working file would show up
    // here.
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
}

TEST_F(PackageTest, ContentTypesUseDefaultsAndOverridesAndKeepParameters) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        package->createPart(PartName(u"/a.XML"), ContentType(u"application/xml"), kDeflate);
        package->createPart(PartName(u"/b.xml"), ContentType(u"application/vnd.custom+xml"), kDeflate);
        package->createPart(PartName(u"/noext"), ContentType(u"text/plain;charset=\"utf-8\";x=y"), kDeflate);
        package->createPart(PartName(u"/c.dat"), ContentType(u"application/x-one"), kDeflate);
        package->createPart(PartName(u"/d.DAT"), ContentType(u"application/x-two"), kDeflate);
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path());
    // The part was created as /a.XML. Extensions are matched without regard to case, so it shares
    // "xml" with /b.xml although their types differ: one Default cannot serve both, and at least
    // one needs an Override. The same holds for /c.dat and /d.DAT.
    EXPECT_EQ(package->getPart(PartName(u"/a.xml")).getContentType(), ContentType(u"application/xml"));
    EXPECT_EQ(package->getPart(PartName(u"/b.xml")).getContentType(), ContentType(u"application/vnd.custom+xml"));
    // /noext has no extension for a Default to match, so its type depends on an Override. The
    // quotes around utf-8 belong to the syntax and are not part of the value, while the second
    // parameter must survive beside the first.
    EXPECT_EQ(package->getPart(PartName(u"/noext")).getContentType().getParameterValue(u"charset"), u"utf-8");
    EXPECT_EQ(package->getPart(PartName(u"/noext")).getContentType().getParameterValue(u"x"), u"y");
    EXPECT_EQ(package->getPart(PartName(u"/c.dat")).getContentType(), ContentType(u"application/x-one"));
    EXPECT_EQ(package->getPart(PartName(u"/d.dat")).getContentType(), ContentType(u"application/x-two"));
}

TEST_F(PackageTest, PartNamesThatAreSegmentPrefixesOfOthersPack) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        // Part names are compared without regard to case, so /A is also the first segment of /a/b.
        // A file system could not hold one name as both file and folder, but the archive must hold
        // both entries.
        write(package->createPart(PartName(u"/A"), ContentType(u"text/plain"), kDeflate), "file");
        write(package->createPart(PartName(u"/a/b"), ContentType(u"text/plain"), kDeflate), "below");
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path());
    EXPECT_EQ(contentOf(*package, u"/A"), "file");
    EXPECT_EQ(contentOf(*package, u"/a/b"), "below");
}

TEST_F(PackageTest, MoreThan65535PartsRoundTrip) {
    // The classic zip end record counts entries in 16 bits, up to 65535. 70000 parts, plus the
    // package's own entries, need the ZIP64 records.
    const int count = 70000;
    {
        std::unique_ptr<Package> package = Package::create(path());
        for (int i = 0; i < count; ++i) {
            package->createPart(PartName(u"/p/" + opc::toString(std::to_string(i), false) + u".bin"),
                                ContentType(u"application/octet-stream"), kStored);
        }
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path(), true);
    EXPECT_EQ(package->getParts().size(), static_cast<std::size_t>(count));
    // The last name created lies beyond the 16-bit range; a count cut to 16 bits would give 70000
    // - 65536 = 4464.
    EXPECT_TRUE(package->hasPart(PartName(u"/p/69999.bin")));
}

/// Lowers the soft limit of open files to a few above those open now, for the scope.
class OpenFileLimit {
public:
    // With 10 files open and a spare of 24, the soft limit becomes 34. The count is taken here, so
    // files opened later in the scope use up the spare.
    explicit OpenFileLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // Copying the saved limits keeps the hard limit unchanged. Lowering only the soft one lets
        // the destructor raise it again without special rights.
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(openFiles() + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores the limit also when a failed assertion or an exception leaves the scope, so that
    // later tests in this process are not held to it.
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    // Linux lists the open descriptors of the calling process in this folder, one entry each.
    static std::size_t openFiles() { return folderEntries("/proc/self/fd").size(); }
    rlimit saved_;
};

TEST_F(PackageTest, ThousandsOfWrittenPartsNeedOnlyAFewOpenFiles) {
    // 3000 parts against 24 spare descriptors: one file kept open per part would run out early on.
    const int count = 3000;
    auto nameOf = [](int i) { return PartName(u"/p/" + opc::toString(std::to_string(i), false) + u".txt"); };
    {
        // Declared before the package, so it is destroyed after it, and the package's own cleanup
        // still runs under the lowered limit.
        const OpenFileLimit limit(24);
        std::unique_ptr<Package> package = Package::create(path());
        for (int i = 0; i < count; ++i) {
            write(package->createPart(nameOf(i), ContentType(u"text/plain"), kDeflate), "part " + std::to_string(i));
        }
        // Reads one part while thousands wait unsaved, so written content must be reachable before
        // the first save.
        EXPECT_EQ(contentOf(*package, nameOf(17).toString()), "part 17");
        package->save();
        // Only the even parts are written again. The second save has to combine new content with
        // odd parts taken from the file of the first save.
        for (int i = 0; i < count; i += 2) write(package->getPart(nameOf(i)), "again " + std::to_string(i));
        package->save();
    }
    const OpenFileLimit limit(24);
    std::unique_ptr<Package> package = Package::open(path(), true);
    for (int i = 0; i < count; ++i) {
        // Part 17 must still read "part 17" and part 18 "again 18". ASSERT stops at the first
        // mismatch instead of reporting thousands.
        ASSERT_EQ(contentOf(*package, nameOf(i).toString()), (i % 2 ? "part " : "again ") + std::to_string(i));
    }
}

/// The resident memory of this process in bytes.
std::size_t residentBytes() {
    // The first two numbers are the total and the resident size, counted in pages. They are
    // multiplied by the page size below: 1000 pages of 4096 bytes give 4096000.
    std::ifstream statm("/proc/self/statm");
    std::size_t total = 0;
    std::size_t resident = 0;
    statm >> total >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(PackageTest, ReadingEveryPartToItsEndKeepsNoDecompressorPerPart) {
#ifdef __SANITIZE_ADDRESS__
    // The skip leaves the test at once; with freed memory still counted as resident, the
    // comparison at the end would mean nothing.
    GTEST_SKIP() << "the address sanitizer keeps freed memory resident";
#endif
    const int count = 8000;
    auto nameOf = [](int i) { return u"/p/" + opc::toString(std::to_string(i), false) + u".bin"; };
    {
        std::unique_ptr<Package> package = Package::create(path());
        for (int i = 0; i < count; ++i) {
            // Deflate matters here, since a stored part needs no inflater. The seed differs for
            // each part, so the contents do too.
            write(package->createPart(PartName(nameOf(i)), ContentType(u"application/octet-stream"), kDeflate),
                  randomBytes(200, static_cast<unsigned>(i)));
        }
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path(), true);
    // Measured after opening, so that the memory for the list of parts is not counted. The 32 MiB
    // allowed below come to about 4 KiB for each of the 8000 parts.
    const std::size_t before = residentBytes();
    for (int i = 0; i < count; ++i) ASSERT_EQ(contentOf(*package, nameOf(i)).size(), 200u);
    // An inflater kept open per part costs over 15 KiB each, some 120 MiB here.
    EXPECT_LT(residentBytes() - std::min(before, residentBytes()), 32u * 1024 * 1024);
}

// ---------------------------------------------------------------------------------------------
// Parts and relationships

TEST_F(PackageTest, PartLookupIsByEquivalentNameAndMissingOrDuplicateNamesThrow) {
    std::unique_ptr<Package> package = Package::create(path());
    package->createPart(PartName(u"/Dir/A.xml"), ContentType(u"application/xml"), kDeflate);
    // Lookup ignores case in folders and extension alike, while getName keeps the spelling used at
    // creation.
    EXPECT_TRUE(package->hasPart(PartName(u"/dir/a.XML")));
    EXPECT_EQ(package->getPart(PartName(u"/dir/a.xml")).getName().toString(), u"/Dir/A.xml");
    EXPECT_FALSE(package->hasPart(PartName(u"/dir/b.xml")));

    // The messages name the part as the caller asked for it, and so does the one for a duplicate:
    // /dir/a.xml, not the existing /Dir/A.xml.
    EXPECT_THROW_MESSAGE(package->getPart(PartName(u"/missing.xml")), PartNotFound, "Part not found: /missing.xml");
    EXPECT_THROW_MESSAGE(package->deletePart(PartName(u"/missing.xml")), PartNotFound, "Part not found: /missing.xml");
    EXPECT_THROW_MESSAGE(package->createPart(PartName(u"/dir/a.xml"), ContentType(u"text/plain"), kDeflate),
                         PartAlreadyExists, "Part already exists: /dir/a.xml");
    // These names belong to relationships entries, which the package writes itself. They are
    // refused in any case of letters.
    for (const char16_t* name : {u"/_rels/.rels", u"/x/_rels/y.xml.rels", u"/X/_RELS/Y.RELS"}) {
        EXPECT_THROW(package->createPart(PartName(name), ContentType(u"application/xml"), kDeflate), InvalidPartName)
            << opc::toASCIIString(name);
    }
}

// Names that sort after every part are answered without a search; names created in any
// order, deleted, or differing from the last one only in case must still be found.
TEST_F(PackageTest, PartsCreatedInAnyOrderAreFoundAndKeptOnce) {
    std::unique_ptr<Package> package = Package::create(path());
    // The names arrive out of order: /b/25.txt falls between two existing ones and /0.txt before
    // all of them. /C/9.TXT is equivalent to /c/9.txt and must be refused, so eight names give
    // seven parts.
    const std::vector<std::u16string> order = {u"/b/2.txt", u"/b/3.txt", u"/a/1.txt", u"/c/9.txt",
                                               u"/b/25.txt", u"/C/9.TXT", u"/d.txt", u"/0.txt"};
    std::set<std::u16string> created;  // equivalence keys
    const auto key = [](const std::u16string& name) { return PartName(name).getEquivalenceKey(); };
    for (const std::u16string& name : order) {
        SCOPED_TRACE(opc::toASCIIString(name));
        if (created.count(key(name)) != 0) {
            EXPECT_THROW(package->createPart(PartName(name), ContentType(u"text/plain"), kDeflate), PartAlreadyExists);
            continue;
        }
        EXPECT_FALSE(package->hasPart(PartName(name)));
        package->createPart(PartName(name), ContentType(u"text/plain"), kDeflate);
        created.insert(key(name));
        // Checks every name after each creation, those still to come included, so an insertion
        // that hides an earlier part or invents a later one is noticed at once.
        for (const std::u16string& other : order) {
            EXPECT_EQ(package->hasPart(PartName(other)), created.count(key(other)) != 0) << opc::toASCIIString(other);
        }
        // Sorts after every name in the list and is never created, so this asks for a name past
        // the end at each size of the package.
        EXPECT_FALSE(package->hasPart(PartName(u"/z.txt")));
    }
    package->deletePart(PartName(u"/d.txt"));
    // /d.txt was the last name in order. Removing it must also end whatever shortcut is kept for
    // the last name, or it would still be reported.
    EXPECT_FALSE(package->hasPart(PartName(u"/d.txt")));
    package->createPart(PartName(u"/D.txt"), ContentType(u"text/plain"), kDeflate);
    EXPECT_EQ(package->getPart(PartName(u"/d.txt")).getName().toString(), u"/D.txt");
    // The set was not changed by the deletion, but /D.txt has the same key as /d.txt, so seven
    // parts are expected again.
    EXPECT_EQ(package->getParts().size(), created.size());
}

TEST_F(PackageTest, DeletingAPartDeletesItsRelationshipsAndItsHandlesThrow) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        Part part = package->createPart(PartName(u"/x/a.xml"), ContentType(u"application/xml"), kDeflate);
        write(part, "<a/>");
        part.createInternalRelationship(kTypeA, URI(u"b.xml"), u"");
        package->save();
    }
    // Confirms that the relationships entry was there to begin with; otherwise its absence at the
    // end would prove nothing.
    ASSERT_TRUE(entryMethods(path()).count("x/_rels/a.xml.rels"));
    {
        std::unique_ptr<Package> package = Package::open(path());
        // The handle is taken before the deletion, which then uses another spelling of the name.
        // The handle must notice all the same.
        Part part = package->getPart(PartName(u"/x/a.xml"));
        package->deletePart(PartName(u"/X/A.xml"));
        EXPECT_FALSE(package->hasPart(PartName(u"/x/a.xml")));
        EXPECT_THROW_MESSAGE(part.getInputStream(), PartNotFound, "Part not found: /x/a.xml");
        EXPECT_THROW(part.getRelationships(), PartNotFound);
        // A part made again under the name starts without the old relationships.
        EXPECT_TRUE(package->createPart(PartName(u"/x/a.xml"), ContentType(u"application/xml"), kDeflate)
                        .getRelationships()
                        .empty());
        package->deletePart(PartName(u"/x/a.xml"));
        package->save();
    }
    // Read from the saved file: neither the part nor its relationships entry may be carried over
    // from the earlier archive.
    const std::map<std::string, int> methods = entryMethods(path());
    EXPECT_FALSE(methods.count("x/a.xml"));
    EXPECT_FALSE(methods.count("x/_rels/a.xml.rels"));
}

TEST_F(PackageTest, RelationshipIdsAreFreshOrUniqueAndDeletionNeedsAnExistingId) {
    std::unique_ptr<Package> package = Package::create(path());
    Part part = package->createPart(PartName(u"/a.xml"), ContentType(u"application/xml"), kDeflate);
    package->createInternalRelationship(kTypeA, URI(u"a.xml"), u"rId2");
    // rId2 is taken, so the generated ID moves past it.
    EXPECT_EQ(package->createInternalRelationship(kTypeA, URI(u"a.xml"), u"").getID(), u"rId3");
    EXPECT_EQ(package->createInternalRelationship(kTypeB, URI(u"a.xml"), u"").getID(), u"rId4");
    // Ids are per source.
    EXPECT_EQ(part.createInternalRelationship(kTypeA, URI(u"a.xml"), u"").getID(), u"rId1");
    // A repeated ID is refused, since a malformed part with two equal IDs could not be read back.
    EXPECT_THROW(package->createInternalRelationship(kTypeA, URI(u"a.xml"), u"rId2"), opc::Exception);
    EXPECT_TRUE(package->hasRelationship(u"rId2"));

    package->deleteRelationship(u"rId2");
    EXPECT_FALSE(package->hasRelationship(u"rId2"));
    // The freed rId2 is not handed out again; rId3 and rId4 are still in use, so the next is rId5.
    EXPECT_EQ(package->createInternalRelationship(kTypeA, URI(u"a.xml"), u"").getID(), u"rId5");
    EXPECT_THROW_MESSAGE(package->deleteRelationship(u"rId9"), RelationshipNotFound,
                         "Relationship not found in the package: rId9");
    EXPECT_THROW_MESSAGE(part.deleteRelationship(u"rId9"), RelationshipNotFound,
                         "Relationship not found in part /a.xml: rId9");
    // Text that an XML relationships part cannot hold is refused, not written into a broken part.
    EXPECT_THROW(package->createInternalRelationship(kTypeA, URI(std::u16string(u"a\x01.xml")), u""), opc::Exception);
    EXPECT_THROW(package->createInternalRelationship(u"", URI(u"a.xml"), u""), opc::Exception);
    // rId2 was deleted and rId4 has the other type, which leaves rId3 and rId5. The refused
    // creations above must have added nothing.
    std::vector<std::u16string> order;
    for (const Relationship& r : package->getRelationshipsByType(kTypeA)) order.push_back(r.getID());
    EXPECT_EQ(order, (std::vector<std::u16string>{u"rId3", u"rId5"}));
}

TEST(RelationshipTargets, InternalTargetsResolveAgainstTheirSource) {
    struct Case {
        const char16_t* source;
        const char16_t* target;
        const char16_t* resolved;
    };
    const Case cases[] = {
        {u"/", u"docProps/core.xml", u"/docProps/core.xml"},
        {u"/", u"/docProps/core.xml", u"/docProps/core.xml"},
        {u"/word/document.xml", u"media/image1.png", u"/word/media/image1.png"},
        {u"/word/document.xml", u"../customXml/item1.xml", u"/customXml/item1.xml"},
        {u"/word/document.xml", u"./styles.xml", u"/word/styles.xml"},
        {u"/word/document.xml", u"/abs.xml", u"/abs.xml"},
    };
    for (const Case& c : cases) {
        // Needs no package: the source URI passed last is the base. For ../customXml/item1.xml in
        // /word/document.xml the base folder is /word/, the two dots remove it, and
        // /customXml/item1.xml remains.
        const Relationship r(u"rId1", u"t", URI(c.target), TargetMode::Internal, URI(c.source));
        EXPECT_EQ(r.getTargetURI().toString(), c.resolved) << opc::toASCIIString(c.target);
    }
    // An external target is not resolved against the source, so even its leading dots stay.
    const Relationship external(u"rId1", u"t", URI(u"../x.html"), TargetMode::External, URI(u"/a/b.xml"));
    EXPECT_EQ(external.getTargetURI().toString(), u"../x.html");
}

// ---------------------------------------------------------------------------------------------
// Streams

TEST_F(PackageTest, PartStreamsAreSharedAndWritingReplacesTheContent) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate), "0123456789");
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path());
    Part part = package->getPart(PartName(u"/a.txt"));
    opc::InputStream& in = part.getInputStream();
    // Comparing addresses shows that a part has one input stream, shared by all its handles,
    // whichever spelling found it.
    EXPECT_EQ(&in, &package->getPart(PartName(u"/A.txt")).getInputStream());

    std::uint8_t buffer[16];
    EXPECT_EQ(in.read(buffer, 4), 4u);
    EXPECT_FALSE(in.eof());
    // Another reader of the same part continues where the first stopped.
    EXPECT_EQ(package->getPart(PartName(u"/a.txt")).getInputStream().read(buffer, 16), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
    // The read above asked for 16 bytes and got the last 6, which sets the end flag. clear() takes
    // the flag away, and reset() goes back to the first byte.
    EXPECT_TRUE(in.eof());
    in.clear();
    EXPECT_FALSE(in.eof());
    in.reset();
    EXPECT_EQ(readAll(in), "0123456789");

    // Writes through one stream append; every new request for the stream replaces the content,
    // whether or not anybody read in between.
    opc::OutputStream& out = part.getOutputStream();
    // The second request finds the content still empty, so replacing it changes nothing, and the
    // same stream object comes back.
    EXPECT_EQ(&out, &part.getOutputStream());
    out.write(reinterpret_cast<const std::uint8_t*>("new"), 3);
    out.write(reinterpret_cast<const std::uint8_t*>("er"), 2);
    // The input stream was obtained before these writes and had reached its end, yet it delivers
    // the new content.
    EXPECT_EQ(readAll(in), "newer");
    write(part, "first");
    write(part, "second");
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "second");
    // The request alone empties the part, even when nothing is written afterwards.
    part.getOutputStream();
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "");
    write(part, "last");
    package->save();
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "last");
    write(part, "after save");
    EXPECT_EQ(contentOf(*package, u"/a.txt"), "after save");
}

TEST_F(PackageTest, PartHandlesMayOutliveTheirPackage) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(package->createPart(PartName(u"/a.bin"), ContentType(u"application/octet-stream"), kDeflate),
              randomBytes(100000, 3));
        package->save();
    }
    std::unique_ptr<Package> package = Package::open(path());
    // Locals are destroyed in reverse order, so these handles would normally go before the
    // package. The explicit reset below turns that round.
    Part reading = package->getPart(PartName(u"/a.bin"));
    std::uint8_t buffer[10];
    reading.getInputStream().read(buffer, sizeof buffer);  // leaves the entry open
    Part deleted = package->createPart(PartName(u"/b.bin"), ContentType(u"application/octet-stream"), kDeflate);
    write(deleted, "spooled");
    package->deletePart(PartName(u"/b.bin"));
    package.reset();
    // Destroying the handles now releases nothing twice.
}

TEST_F(PackageTest, InterleavedWritesToSeveralPartsKeepEachContentApart) {
    std::unique_ptr<Package> package = Package::create(path());
    const ContentType type(u"application/octet-stream");
    Part a = package->createPart(PartName(u"/a.bin"), type, kDeflate);
    Part b = package->createPart(PartName(u"/b.bin"), type, kStored);
    // Each stream is requested once and kept, because another request would drop what was already
    // written.
    opc::OutputStream& outA = a.getOutputStream();
    opc::OutputStream& outB = b.getOutputStream();
    auto put = [](opc::OutputStream& out, const std::string& bytes) {
        out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const std::string big = randomBytes(700 * 1024, 4);  // past the spool's buffer
    put(outA, "first-");
    put(outB, "other");
    put(outA, big);
    put(outB, "-more");
    put(outA, "-last");
    EXPECT_EQ(contentOf(*package, u"/a.bin"), "first-" + big + "-last");
    EXPECT_EQ(contentOf(*package, u"/b.bin"), "other-more");
    // Reads that start inside one stretch and end in another.
    opc::InputStream& in = a.getInputStream();
    in.reset();
    std::vector<std::uint8_t> buffer(10);
    in.read(buffer.data(), 3);
    // Three bytes of "first-" are already read, so these ten are "st-" and the first seven of the
    // large block. One read must cross the border between the two writes and still fill the
    // buffer.
    EXPECT_EQ(in.read(buffer.data(), 10), 10u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "st-" + big.substr(0, 7));
    package->save();
    std::unique_ptr<Package> reopened = Package::open(path(), true);
    EXPECT_EQ(contentOf(*reopened, u"/a.bin"), "first-" + big + "-last");
    EXPECT_EQ(contentOf(*reopened, u"/b.bin"), "other-more");
}

// ---------------------------------------------------------------------------------------------
// Read-only packages and failed saves

TEST_F(PackageTest, ReadOnlyPackageRefusesChangesAndNeverTouchesTheFile) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate), "text");
        package->createInternalRelationship(kTypeA, URI(u"a.txt"), u"");
        package->save();
    }
    const std::string before = testing::readBytes(path());
    struct stat statBefore;
    ASSERT_EQ(::stat(path().c_str(), &statBefore), 0);
    {
        std::unique_ptr<Package> package = Package::open(path(), true);
        EXPECT_TRUE(package->isReadOnly());
        EXPECT_EQ(contentOf(*package, u"/a.txt"), "text");
        // Changes are refused with the path of the package in the message, so a caller can tell
        // which one it was.
        const std::string message = "Package is read-only: " + path();
        EXPECT_THROW_MESSAGE(package->save(), PackageIsReadOnly, message);
        EXPECT_THROW_MESSAGE(package->createPart(PartName(u"/b.txt"), ContentType(u"text/plain"), kDeflate),
                             PackageIsReadOnly, message);
        EXPECT_THROW(package->deletePart(PartName(u"/a.txt")), PackageIsReadOnly);
        EXPECT_THROW(package->getPart(PartName(u"/a.txt")).getOutputStream(), PackageIsReadOnly);
        EXPECT_THROW(package->createInternalRelationship(kTypeA, URI(u"a.txt"), u""), PackageIsReadOnly);
        // rId1 does exist, as the one relationship saved above, so the refusal comes from the
        // read-only state and not from a missing ID.
        EXPECT_THROW(package->deleteRelationship(u"rId1"), PackageIsReadOnly);
    }
    struct stat statAfter;
    ASSERT_EQ(::stat(path().c_str(), &statAfter), 0);
    EXPECT_EQ(testing::readBytes(path()), before);
    // Writing a new file with the same bytes would pass the comparison above; an unchanged inode
    // shows that the file was not replaced.
    EXPECT_EQ(statAfter.st_ino, statBefore.st_ino);
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
}

// A data manager whose work each test supplies as a function, with counters that show how often
// the package or a caller reached it.
class RecordingManager : public DataManager {
public:
    RecordingManager(Package& package, bool dirty) : DataManager(package, dirty) {}
    // The defaults do nothing but are callable. An empty std::function would throw as soon as it
    // was called.
    std::function<void()> onLoad = [] {};
    std::function<void()> onSave = [] {};
    int loads = 0;
    int saves = 0;

protected:
    void doLoad() override {
        // Counted before the callback runs, so a load that throws is counted too; doSave does the
        // same.
        ++loads;
        onLoad();
    }
    void doSave() override {
        ++saves;
        onSave();
    }
};

TEST_F(PackageTest, DataManagersLoadOnceAndSaveWhenDirty) {
    std::unique_ptr<Package> package = Package::create(path());
    RecordingManager manager(*package, false);
    const DataManager& constView = manager;
    EXPECT_EQ(&constView.getPackage(), package.get());

    // The first load finds 1 and throws, leaving 0; the next finds 0 and succeeds.
    int failures = 1;
    manager.onLoad = [&failures] {
        if (failures-- > 0) throw std::runtime_error("load failed");
    };
    EXPECT_THROW(constView.load(), std::runtime_error);
    EXPECT_FALSE(manager.isLoaded());
    constView.load();
    constView.load();
    // One failed and one successful attempt. The third call to load() does nothing because the
    // manager is loaded by then.
    EXPECT_EQ(manager.loads, 2);
    EXPECT_TRUE(manager.isLoaded());

    package->save();
    EXPECT_EQ(manager.saves, 0);
    constView.markAsDirty();
    // A manager may create parts while the package is being saved, and they go into that same
    // save. This callback can run only once, as a second createPart would throw PartAlreadyExists.
    manager.onSave = [&package] {
        write(package->createPart(PartName(u"/managed.xml"), ContentType(u"application/xml"), kDeflate), "<m/>");
    };
    package->save();
    EXPECT_EQ(manager.saves, 1);
    EXPECT_FALSE(manager.isDirty());
    package->save();
    // A successful save cleared the dirty mark, so saving again does not call the manager.
    EXPECT_EQ(manager.saves, 1);
    EXPECT_EQ(contentOf(*Package::open(path(), true), u"/managed.xml"), "<m/>");

    RecordingManager initiallyDirty(*package, true);
    EXPECT_TRUE(initiallyDirty.isDirty());
    {
        RecordingManager gone(*package, true);
    }
    package->save();  // the destroyed manager is not called
    EXPECT_EQ(initiallyDirty.saves, 1);
}

TEST_F(PackageTest, FailedSaveLeavesThePreviousFileWhole) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        write(package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate), "old");
        package->save();
    }
    const std::string before = testing::readBytes(path());

    std::unique_ptr<Package> package = Package::open(path());
    RecordingManager first(*package, true);
    RecordingManager failing(*package, true);
    // This manager succeeds and changes the part inside the package, while the other one makes the
    // save fail.
    first.onSave = [&package] { write(package->getPart(PartName(u"/a.txt")), "half written"); };
    failing.onSave = [] { throw std::runtime_error("disk full"); };
    EXPECT_THROW(package->save(), std::runtime_error);
    // The change made by the first manager stays in memory; neither it nor a working file may
    // appear on disk.
    EXPECT_EQ(testing::readBytes(path()), before);
    EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"package.zip"});
    // Staying dirty is what makes the next save call this manager again.
    EXPECT_TRUE(failing.isDirty());

    // Once the failure is gone the next save writes everything, the earlier changes too.
    failing.onSave = [] {};
    package->save();
    EXPECT_EQ(contentOf(*Package::open(path(), true), u"/a.txt"), "half written");
}

TEST_F(PackageTest, ADataManagerThatSavesAgainAfterAFailedSaveReplacesWhatItWrote) {
    std::unique_ptr<Package> package = Package::create(path());
    Part part = package->createPart(PartName(u"/managed.xml"), ContentType(u"application/xml"), kDeflate);
    RecordingManager writer(*package, true);
    RecordingManager failing(*package, true);
    int generation = 0;
    // The number tells the calls apart: the failed save writes <m1/>, the next <m2/>. If the
    // second write were appended, the part would read <m1/><m2/>.
    writer.onSave = [&] { write(part, "<m" + std::to_string(++generation) + "/>"); };
    failing.onSave = [] { throw std::runtime_error("disk full"); };
    EXPECT_THROW(package->save(), std::runtime_error);

    failing.onSave = [] {};
    // Its own doSave returned normally the first time, so it is marked again to be sure that it
    // runs in the second save.
    writer.markAsDirty();
    package->save();
    EXPECT_EQ(contentOf(*Package::open(path(), true), u"/managed.xml"), "<m2/>");
}

TEST_F(PackageTest, DestroyingAPackageSavesNothing) {
    {
        std::unique_ptr<Package> package = Package::create(path());
        // Even a dirty manager must not cause a save when the package goes away; unsaved changes
        // are dropped.
        RecordingManager manager(*package, true);
        package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate);
    }
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST_F(PackageTest, SavingThroughASymbolicLinkWritesTheFileItNames) {
    const std::string real = dir.file("real.zip");
    {
        std::unique_ptr<Package> package = Package::create(real);
        write(package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate), "old");
        package->save();
    }
    // The link text is relative and is resolved from the folder that holds the link, so it leads
    // to the file saved above.
    ASSERT_EQ(::symlink("real.zip", path().c_str()), 0);
    {
        std::unique_ptr<Package> package = Package::open(path());
        write(package->getPart(PartName(u"/a.txt")), "new");
        package->save();
    }
    struct stat link;
    // lstat describes the link itself, where stat would follow it. A save that moved a new file
    // onto the link's path would leave a regular file here and the old text in real.zip.
    ASSERT_EQ(::lstat(path().c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(contentOf(*Package::open(real, true), u"/a.txt"), "new");
    EXPECT_EQ(folderEntries(dir.path()), (std::set<std::string>{"package.zip", "real.zip"}));
}

TEST_F(PackageTest, SaveIntoAMissingFolderFailsAndLeavesNothing) {
    // Creating succeeds although the folder does not exist; the path is first needed by save().
    std::unique_ptr<Package> package = Package::create(dir.file("missing/package.zip"));
    package->createPart(PartName(u"/a.txt"), ContentType(u"text/plain"), kDeflate);
    // Caught by hand to look at the error code. An exception of another type is not caught and
    // fails the test.
    try {
        package->save();
        ADD_FAILURE() << "saved";
    } catch (const PackageIOError& e) {
        EXPECT_EQ(e.getErrorCode().value(), ENOENT) << e.what();
    }
    // The failed save must neither create the missing folder nor leave a working file beside it.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

}  // namespace
}  // namespace model
}  // namespace opc
