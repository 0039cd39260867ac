/*
 * Builds small ZIP archives, spoils one thing in each, and checks that the package refuses them
 * with the right kind of error. Faults in the archive's structure, entry names, content types or
 * relationships must show when the package is opened; data that disagrees with its headers shows
 * only when the part is read. A few tests cover unusual input that must be accepted instead. The
 * cases of a test write to one path in turn, so each replaces the archive of the case before it.
 */
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>

#include <qxtest/TempDir.h>

#include "ZipFixture_test.h"

#include <gtest/gtest.h>

namespace opc {
namespace model {
namespace {

using testing::readAll;
using testing::ZipEntry;

// Well-formed relationships with a single target, used wherever the fault under test lies in
// another entry.
const char kPackageRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://example.com/t\" Target=\"a.xml\"/>"
    "</Relationships>";

// Supplies the valid declaration, root and namespace, so that in a case built with it only the
// body can be at fault.
std::string relationships(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

ZipEntry contentTypes() { return ZipEntry{"[Content_Types].xml", testing::minimalContentTypes()}; }

/// Expects opening the file to throw an opc::Exception-derived class whose message names the
/// package and, when given, the entry.
void expectRefused(const std::string& path, const std::string& entry, const std::string& label) {
    try {
        Package::open(path, true);
        // ADD_FAILURE records the failure without returning, so the caller's loop still goes on to
        // its remaining cases.
        ADD_FAILURE() << label << ": opened";
    } catch (const opc::Exception& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path), std::string::npos) << label << ": " << message;
        if (!entry.empty()) {
            EXPECT_NE(message.find(entry), std::string::npos) << label << ": " << message;
        }
    } catch (const std::exception& e) {
        // Stands after the opc::Exception handler, so only foreign exceptions land here. They are
        // reported with the case's label instead of ending the whole test.
        ADD_FAILURE() << label << ": not an opc::Exception: " << e.what();
    }
}

class PackageBadInputTest : public ::testing::Test {
protected:
    std::string path() const { return dir.file("bad.zip"); }
    qxtest::TempDir dir;
};

TEST_F(PackageBadInputTest, FilesThatAreNoZipOrTruncatedAreRefused) {
    testing::writeBytes(path(), "this is plain text, not a ZIP archive");
    // Pins the exact exception type, which expectRefused does not: it accepts whatever derives
    // from opc::Exception.
    EXPECT_THROW(Package::open(path()), InvalidPackage);
    expectRefused(path(), "", "not a ZIP");

    testing::writeBytes(path(), "");
    expectRefused(path(), "", "empty file");

    testing::writeZip(path(), {contentTypes(), {"a.xml", std::string(4000, 'x')}});
    const std::string whole = testing::readBytes(path());
    // A ZIP is read from the directory record at its end, which takes at least 22 bytes. Cutting
    // off the last 10 already damages that record, and the shorter cuts lose it altogether.
    for (std::size_t keep : {whole.size() - 10, whole.size() / 2, std::size_t(30)}) {
        testing::writeBytes(path(), whole.substr(0, keep));
        expectRefused(path(), "", "truncated to " + std::to_string(keep));
    }

    // A file that is not there is an I/O error, kept distinct from a file whose content is
    // invalid.
    EXPECT_THROW(Package::open(dir.file("missing.zip")), PackageIOError);
}

TEST_F(PackageBadInputTest, BadEntryNamesAreRefusedNamingTheEntry) {
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        const char* named;
    };
    // The equivalent names differ only in letter case, and the message must give the second one,
    // where the clash appears. The C1 control is U+0085, correctly encoded as c2 85, so it is the
    // character that is refused and not the encoding. When the content types are absent, the
    // message must still name the entry that was expected.
    const Case cases[] = {
        {"parent segment", {contentTypes(), {"../evil.xml", "x"}}, "../evil.xml"},
        {"inner parent segment", {contentTypes(), {"a/../../evil.xml", "x"}}, "a/../../evil.xml"},
        {"dot segment", {contentTypes(), {"a/./b.xml", "x"}}, "a/./b.xml"},
        {"absolute", {contentTypes(), {"/etc/evil.xml", "x"}}, "/etc/evil.xml"},
        {"drive", {contentTypes(), {"C:/evil.xml", "x"}}, "C:/evil.xml"},
        {"back slash", {contentTypes(), {"a\\b.xml", "x"}}, "a\\b.xml"},
        {"empty segment", {contentTypes(), {"a//b.xml", "x"}}, "a//b.xml"},
        {"UTF-8 of a C1 control", {contentTypes(), {"a\xc2\x85.xml", "x"}}, "a\xc2\x85.xml"},
        {"equivalent names", {contentTypes(), {"Dir/A.xml", "1"}, {"dir/a.XML", "2"}}, "dir/a.XML"},
        {"two content types",
         {contentTypes(), {"[content_types].XML", testing::minimalContentTypes()}},
         "[Content_Types].xml"},
        {"no content types", {{"a.xml", "x"}}, "[Content_Types].xml"},
        {"no content type for a part", {contentTypes(), {"a.unknown", "x"}}, "a.unknown"},
    };
    for (const Case& c : cases) {
        testing::writeZip(path(), c.entries);
        expectRefused(path(), c.named, c.label);
    }
}

TEST_F(PackageBadInputTest, MalformedContentTypesOrRelationshipsAreRefusedNamingTheEntry) {
    const std::string ns = "http://schemas.openxmlformats.org/package/2006/content-types";
    struct Case {
        const char* label;
        std::string contentTypes;
        std::string rels;
        const char* named;
    };
    // Each row spoils either the content types or the package relationships and keeps the other
    // valid, and the message must name the spoiled entry. The repeated Id has two different
    // targets, so neither relationship could simply be dropped as a copy.
    const Case cases[] = {
        {"content types not XML", "no xml here", kPackageRels, "[Content_Types].xml"},
        {"content types unclosed", "<Types xmlns=\"" + ns + "\">", kPackageRels, "[Content_Types].xml"},
        {"content types foreign root", "<Other xmlns=\"" + ns + "\"/>", kPackageRels, "[Content_Types].xml"},
        {"content types without namespace", "<Types/>", kPackageRels, "[Content_Types].xml"},
        {"content type text invalid",
         "<Types xmlns=\"" + ns + "\"><Default Extension=\"xml\" ContentType=\"not a type\"/></Types>", kPackageRels,
         "[Content_Types].xml"},
        {"content types with DOCTYPE",
         "<!DOCTYPE Types [<!ENTITY e \"x\">]><Types xmlns=\"" + ns + "\"/>", kPackageRels, "[Content_Types].xml"},
        {"rels not XML", testing::minimalContentTypes(), "<Relationships", "_rels/.rels"},
        {"rels without Id", testing::minimalContentTypes(),
         relationships("<Relationship Type=\"t\" Target=\"a.xml\"/>"), "_rels/.rels"},
        {"rels without Target", testing::minimalContentTypes(), relationships("<Relationship Id=\"r\" Type=\"t\"/>"),
         "_rels/.rels"},
        {"rels with a repeated Id", testing::minimalContentTypes(),
         relationships("<Relationship Id=\"r\" Type=\"t\" Target=\"a\"/><Relationship Id=\"r\" Type=\"t\" Target=\"b\"/>"),
         "_rels/.rels"},
        {"rels with an unknown mode", testing::minimalContentTypes(),
         relationships("<Relationship Id=\"r\" Type=\"t\" Target=\"a\" TargetMode=\"Elsewhere\"/>"), "_rels/.rels"},
    };
    for (const Case& c : cases) {
        testing::writeZip(path(), {{"[Content_Types].xml", c.contentTypes}, {"_rels/.rels", c.rels}, {"a.xml", "<a/>"}});
        expectRefused(path(), c.named, c.label);
    }
    // A part's relationships are checked the same way.
    testing::writeZip(path(), {contentTypes(), {"a.xml", "<a/>"}, {"_rels/a.xml.rels", "<broken"}});
    expectRefused(path(), "_rels/a.xml.rels", "part rels");
}

TEST_F(PackageBadInputTest, XMLEntriesThatClaimAHugeSizeAreRefusedBeforeTheyAreRead) {
    for (const char* entry : {"[Content_Types].xml", "_rels/.rels"}) {
        // The archive is written anew for each entry, so only one of them carries a false size at
        // a time.
        testing::writeZip(path(), {contentTypes(), {"_rels/.rels", kPackageRels}, {"a.xml", "<a/>"}});
        std::string bytes = testing::readBytes(path());
        // The claim is 2147483647 bytes, just under 2 GiB, while the real text is tiny. It also
        // stays clear of 0xFFFFFFFF, which ZIP reserves for sizes kept in a ZIP64 field.
        testing::setDeclaredSize(bytes, entry, 0x7FFFFFFFu);
        testing::writeBytes(path(), bytes);
        expectRefused(path(), entry, entry);
    }
}

TEST_F(PackageBadInputTest, DirectoryEntriesAreIgnored) {
    testing::writeZip(path(), {{"docs/", ""}, contentTypes(), {"docs/a.xml", "<a/>"}, {"_rels/", ""}});
    std::unique_ptr<Package> package = Package::open(path(), true);
    // Of the four entries only docs/a.xml counts: the two names ending in a slash are directories,
    // and the content types are not a part. The assertion is fatal because the next line indexes
    // the first element.
    ASSERT_EQ(package->getParts().size(), 1u);
    EXPECT_EQ(package->getParts()[0].getName().toString(), u"/docs/a.xml");
}

TEST_F(PackageBadInputTest, EntryNamesBeyondASCIIAreDecodedFromUTF8) {
    testing::writeZip(path(), {contentTypes(), {"caf\xc3\xa9/\xe2\x82\xac.xml", "<a/>"}, {"A-z_0~9.bin", "b"}});
    std::unique_ptr<Package> package = Package::open(path(), true);
    ASSERT_EQ(package->getParts().size(), 2u);
    // This part was written second but is expected first, so the parts do not come in archive
    // order.
    EXPECT_EQ(package->getParts()[0].getName().toString(), u"/A-z_0~9.bin");
    // The bytes c3 a9 decode to U+00E9 and e2 82 ac to U+20AC, and the name shows the characters
    // themselves, not percent escapes.
    EXPECT_EQ(package->getParts()[1].getName().toString(), u"/caf\u00e9/\u20ac.xml");
    EXPECT_EQ(readAll(package->getPart(PartName(u"/caf\u00e9/\u20ac.xml")).getInputStream()), "<a/>");
}

/// Reads exactly count bytes and nothing more.
void readExactly(opc::InputStream& in, std::size_t count) {
    std::vector<std::uint8_t> buffer(count);
    // One call asks for the whole count, so no later read exists that could report the error in
    // its place.
    in.read(buffer.data(), count);
}

TEST_F(PackageBadInputTest, EntriesWhoseDataDisagreesWithTheirHeadersFailWhenRead) {
    const std::string content(10000, 'a');
    struct Case {
        const char* label;
        bool stored;
        int sizeChange;  // added to the declared size
        bool badCRC;
    };
    // With 10000 real bytes, the size changes declare 9999, 9900 and 10100. The CRC rows leave the
    // size right, so only the checksum can give them away.
    const Case cases[] = {
        {"stored, wrong CRC", true, 0, true},        {"deflated, wrong CRC", false, 0, true},
        {"stored, more bytes than declared", true, -1, false},
        {"deflated, more bytes than declared", false, -100, false},
        {"deflated, fewer bytes than declared", false, 100, false},
    };
    for (const Case& c : cases) {
        testing::writeZip(path(), {contentTypes(), {"a.bin", content, c.stored}});
        std::string bytes = testing::readBytes(path());
        // Flipping the lowest bit yields a value that is sure to differ from the correct CRC.
        if (c.badCRC) testing::setDeclaredCRC(bytes, "a.bin", testing::declaredCRC(bytes, "a.bin") ^ 1u);
        if (c.sizeChange != 0) testing::setDeclaredSize(bytes, "a.bin", static_cast<std::uint32_t>(10000 + c.sizeChange));
        testing::writeBytes(path(), bytes);

        // Opening must succeed for each case, since the disagreement is to be found only by
        // reading the data.
        std::unique_ptr<Package> package = Package::open(path(), true);
        // The Part is a temporary that ends with this statement, so the stream reference relies on
        // the package, which stays open for the rest of the pass.
        opc::InputStream& in = package->getPart(PartName(u"/a.bin")).getInputStream();
        EXPECT_THROW(readAll(in), InvalidPackage) << c.label;
        // Also when the reader stops exactly at the declared size.
        in.reset();
        // In the row declaring 9999, the request could be filled in full, yet it must throw: the
        // check belongs to the read that reaches the declared size, not to the one after it. The
        // reset above also shows that the stream can be read again after a failure.
        EXPECT_THROW(readExactly(in, static_cast<std::size_t>(10000 + c.sizeChange)), InvalidPackage) << c.label;
    }
}

TEST_F(PackageBadInputTest, AZipBombIsReadAsAStreamAndStoppedAtItsDeclaredSize) {
    // 64 MiB of zeros deflate to about 64 KiB; the entry claims 1 KiB.
    const std::string zeros(64u * 1024 * 1024, '\0');
    testing::writeZip(path(), {contentTypes(), {"bomb.bin", zeros}});
    std::string bytes = testing::readBytes(path());
    testing::setDeclaredSize(bytes, "bomb.bin", 1024);
    testing::writeBytes(path(), bytes);

    std::unique_ptr<Package> package = Package::open(path(), true);
    opc::InputStream& in = package->getPart(PartName(u"/bomb.bin")).getInputStream();
    // At 64 KiB the buffer is far larger than the 1 KiB declared, so the first read already asks
    // for more than the entry may deliver.
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t delivered = 0;
    try {
        // A read that returns nothing or falls short of the buffer counts as a normal end and
        // leads to the failure below. Bytes are added only after a read returns, so a read that
        // throws adds none.
        while (std::size_t n = in.read(buffer.data(), buffer.size())) {
            delivered += n;
            if (n < buffer.size()) break;
        }
        ADD_FAILURE() << "the bomb was read without error";
    } catch (const InvalidPackage& e) {
        EXPECT_NE(std::string(e.what()).find("bomb.bin"), std::string::npos) << e.what();
    }
    EXPECT_LE(delivered, 1024u);
}

TEST_F(PackageBadInputTest, RelationshipsOfAMissingPartAreKeptAsTheyAre) {
    testing::writeZip(path(), {contentTypes(), {"a.xml", "<a/>"}, {"_rels/gone.xml.rels", kPackageRels}});
    {
        // The inner scope destroys the package before the archive is opened again below, so the
        // check sees the file as the package left it.
        std::unique_ptr<Package> package = Package::open(path());
        package->save();
    }
    int error = 0;
    zip_t* archive = zip_open(path().c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // The lookup returns the entry's index, for which 0 is valid, or -1 when the name is absent.
    EXPECT_GE(zip_name_locate(archive, "_rels/gone.xml.rels", 0), 0);
    // Closes the archive without writing to it, as it was opened only to look.
    zip_discard(archive);
}

}  // namespace
}  // namespace model
}  // namespace opc
