#include "filesystem/FileSystemManagerTestSupport.h"

#include <opc/Exception.h>
#include <opc/model/Exceptions.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/StreamContentSource.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>
#include <qxtest/Expect.h>

#include <filesystem>
#include <sstream>

namespace qxmanager_test {
namespace {

using namespace opc::qxservices;

const opc::Perms::Perms_tag kUnknownPermissions = FileSystemEntry::getUnknownPermissions();
const boost::posix_time::ptime kUnknownTime = FileSystemEntry::getUnknownTime();
const std::u16string kTargetPart = u"/targets/l";
const std::string kV1Prefix = "Error converting from V1 manifest to current format: ";

std::size_t countRelationships(opc::model::Package& package, const std::u16string& type) {
    return package.getRelationshipsByType(type).size();
}

TEST(FileSystemManagerNames, FixedNamesOfBothFormats) {
    EXPECT_EQ(FileSystemManager::getRelationshipType(),
              u"http://schemas.quillex.com/package/2013/relationships/filesystemManifest");
    EXPECT_EQ(FileSystemManager::getRelationshipTypeV1(),
              u"http://schemas.quillex.com/keldar/compiler/2011/relationships/fileManifest");
    EXPECT_EQ(FileSystemManager::getPartURI().toString(), u"/metadata/filesystemManifest.xml");
    EXPECT_EQ(FileSystemManager::getPartURIV1().toString(), u"/metadata/filesystemManifestV1.xml");
    EXPECT_EQ(FileSystemManager::getPartContentType(),
              opc::model::ContentType(u"application/vnd.quillex.package.filesystemManifest+xml"));
    EXPECT_EQ(FileSystemManager::getPartContentTypeV1(),
              opc::model::ContentType(u"application/vnd.quillex.keldar.compiler.fileManifest+xml"));
}

TEST_F(FileSystemManagerPackageTest, SavesTheManifestOnceAndReusesItsPart) {
    {
        FileSystemManager manager(*package);
        manager.createFolder(u"/a");
        package->save();
        EXPECT_EQ(package->getPart(opc::model::PartName(FileSystemManager::getPartURI())).getContentType(),
                  FileSystemManager::getPartContentType());
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipType()), 1u);
        manager.createFolder(u"/b");
        package->save();
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipType()), 1u);
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipTypeV1()), 0u);
    }
    reopen();
    FileSystemManager manager(*package);
    EXPECT_TRUE(manager.getEntry(u"/a").isFolder());
    EXPECT_TRUE(manager.getEntry(u"/b").isFolder());
}

TEST_F(FileSystemManagerPackageTest, EntriesSurviveSavingAndReopening) {
    const boost::posix_time::ptime time(boost::gregorian::date(2019, 5, 6), boost::posix_time::seconds(7));
    {
        FileSystemManager manager(*package);
        std::istringstream in("bytes");
        StreamContentSource source(in, opc::model::ContentType(u"application/octet-stream"));
        manager.addFile(source, u"/d/f.bin", static_cast<opc::Perms::Perms_tag>(0754), time);
        manager.createLink(u"/d/l", u"../x y");
        manager.createFolder(u"/empty");
        package->save();
    }
    reopen();
    FileSystemManager manager(*package);
    const FileSystemEntry file = manager.getEntry(u"/d/f.bin");
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.getPermissions(), 0754);
    EXPECT_EQ(file.getLastModifiedTime(), time);
    EXPECT_EQ(readSource(*manager.getFileContentSource(file, true)), "bytes");
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/d/l")), u"../x y");
    EXPECT_TRUE(manager.getEntry(u"/empty").isFolder());
    EXPECT_FALSE(manager.isDirty());
}

TEST_F(FileSystemManagerPackageTest, TheCurrentManifestWinsOverAV1One) {
    writePart(*package, kTargetPart, u"text/plain", "t");
    addManifest(*package, manifestXml({{"/current", "/current", "Folder", ""}}));
    addManifest(*package, manifestXml({{"/l", "/targets/l", "SymLink", ""}}, true), true);
    FileSystemManager manager(*package);
    EXPECT_TRUE(manager.hasEntry(u"/current"));
    EXPECT_FALSE(manager.hasEntry(u"/l"));
    EXPECT_FALSE(manager.isDirty());
    EXPECT_TRUE(hasPart(*package, kTargetPart));
    EXPECT_TRUE(hasPart(*package, FileSystemManager::getPartURIV1().toString()));
    EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipTypeV1()), 1u);
}

// A V1 package: a link whose target sits in a part of its own, and a file.
class FileSystemManagerV1Test : public FileSystemManagerPackageTest {
protected:
    void SetUp() override {
        writePart(*package, kTargetPart, u"text/plain", "../lib/caf\xC3\xA9");
        writePart(*package, u"/fsroot/f", u"application/octet-stream", "file");
        addManifest(*package,
                    manifestXml({{"l", "/targets/l", "SymLink", "permissions=\"33188\""},
                                 {"/f", "/fsroot/f", "File", ""}},
                                true),
                    true);
    }
    bool hasV1Manifest() {
        return hasPart(*package, FileSystemManager::getPartURIV1().toString()) &&
               countRelationships(*package, FileSystemManager::getRelationshipTypeV1()) == 1;
    }
};

TEST_F(FileSystemManagerV1Test, ConversionReadsTheTargetsAndCleansUp) {
    {
        FileSystemManager manager(*package);
        EXPECT_EQ(manager.getVersion(), u"2.0");
        const FileSystemEntry link = manager.getEntry(u"/l");
        EXPECT_TRUE(link.isLink());
        EXPECT_EQ(manager.getLinkTarget(link), u"../lib/caf\u00E9");
        EXPECT_EQ(link.getPermissions(), 0644);
        EXPECT_FALSE(hasPart(*package, kTargetPart));
        EXPECT_FALSE(hasV1Manifest());
        EXPECT_TRUE(manager.isDirty());
        package->save();
    }
    reopen();
    FileSystemManager manager(*package);
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"../lib/caf\u00E9");
    EXPECT_EQ(readSource(*manager.getFileContentSource(manager.getEntry(u"/f"), true)), "file");
    EXPECT_FALSE(manager.isDirty());
}

TEST_F(FileSystemManagerV1Test, KeepingV1StillRewritesTheManifestsAfterDeletingTargets) {
    {
        FileSystemManager manager(*package);
        manager.setSaveV1Manifest(true);
        EXPECT_EQ(manager.getVersion(), u"2.0");
        EXPECT_FALSE(hasPart(*package, kTargetPart));
        EXPECT_TRUE(hasV1Manifest());
        // The V1 manifest names the deleted part: it must be rewritten on the next save.
        EXPECT_TRUE(manager.isDirty());
        package->save();
    }
    EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipType()), 1u);
    reopen();
    FileSystemManager manager(*package);
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"../lib/caf\u00E9");
    EXPECT_TRUE(hasV1Manifest());
    // The rewritten V1 manifest carries the target itself.
    EXPECT_NE(readPart(*package, FileSystemManager::getPartURIV1().toString()).find("../lib/caf"), std::string::npos);
}

TEST_F(FileSystemManagerPackageTest, AV1ManifestIsWrittenBesideTheCurrentOneOnRequest) {
    {
        FileSystemManager manager(*package);
        manager.setSaveV1Manifest(true);
        EXPECT_FALSE(manager.isLoaded());
        manager.createLink(u"/l", u"t");
        package->save();
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipType()), 1u);
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipTypeV1()), 1u);
        EXPECT_EQ(package->getPart(opc::model::PartName(FileSystemManager::getPartURIV1())).getContentType(),
                  FileSystemManager::getPartContentTypeV1());
    }
    reopen();
    FileSystemManager manager(*package);
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"t");
}

TEST_F(FileSystemManagerV1Test, AReadOnlyPackageIsConvertedInMemoryOnly) {
    reopen(true);
    FileSystemManager manager(*package);
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"../lib/caf\u00E9");
    EXPECT_TRUE(hasPart(*package, kTargetPart));
    EXPECT_TRUE(hasV1Manifest());
    EXPECT_FALSE(manager.isDirty());
}

TEST_F(FileSystemManagerV1Test, ALinkWithEntriesBelowItIsNotConverted) {
    qxtest::TempDir scratch;
    const std::unique_ptr<opc::model::Package> other = opc::model::Package::create(scratch.file("p.opc"));
    writePart(*other, kTargetPart, u"text/plain", "t");
    addManifest(*other,
                manifestXml({{"/l", "/targets/l", "SymLink", ""}, {"/l/x", "/l/x", "Folder", ""}}, true), true);
    FileSystemManager manager(*other);
    EXPECT_EQ(manager.getEntry(u"/l").getContentName(), u"/targets/l");
    EXPECT_TRUE(hasPart(*other, kTargetPart));
}

// Each broken V1 package fails to load and loses nothing: every part and the V1 manifest stay,
// and a second try fails the same way instead of reading into what the first one left.
TEST_F(FileSystemManagerPackageTest, BrokenV1PackagesFailBeforeAnythingIsDeleted) {
    const struct {
        std::string label;
        std::vector<RawEntry> entries;
        bool writeTarget;
        std::string targetBytes;
        std::string message;
    } cases[] = {
        {"empty target", {{"/l", "/targets/l", "SymLink", ""}}, true, "",
         kV1Prefix + "Could not read link target for: /l"},
        {"target read after a good one",
         {{"/a", "/targets/good", "SymLink", ""}, {"/l", "/targets/l", "SymLink", ""}}, true, "",
         kV1Prefix + "Could not read link target for: /l"},
        {"shared with a file",
         {{"/f", "/targets/l", "File", ""}, {"/l", "/targets/l", "SymLink", ""}}, true, "x",
         kV1Prefix + "Link target part is used by another entry: /l"},
        {"two links on one part",
         {{"/k", "/targets/l", "SymLink", ""}, {"/l", "/targets/l", "SymLink", ""}}, true, "x",
         kV1Prefix + "Link target part is used by another entry: /k"},
        {"the manifest itself",
         {{"/l", "/metadata/filesystemManifestV1.xml", "SymLink", ""}}, true, "x",
         kV1Prefix + "Link target part is used by another entry: /l"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qxtest::TempDir scratch;
        const std::unique_ptr<opc::model::Package> broken = opc::model::Package::create(scratch.file("p.opc"));
        writePart(*broken, u"/targets/good", u"text/plain", "good");
        if (c.writeTarget) writePart(*broken, u"/targets/l", u"text/plain", c.targetBytes);
        addManifest(*broken, manifestXml(c.entries, true), true);
        const std::size_t parts = broken->getParts().size();
        FileSystemManager manager(*broken);
        EXPECT_THROW_MESSAGE(manager.getVersion(), CouldNotConvertFileSystemManifest, c.message);
        EXPECT_THROW_MESSAGE(manager.getVersion(), CouldNotConvertFileSystemManifest, c.message);
        EXPECT_EQ(broken->getParts().size(), parts);
        EXPECT_EQ(countRelationships(*broken, FileSystemManager::getRelationshipTypeV1()), 1u);
        EXPECT_FALSE(manager.isDirty());
    }
}

// An old package whose link targets the current manifest cannot carry (a real library name
// among them) loads, lists and extracts with the targets exactly as stored; only a save, which
// would have to write them, refuses, before anything is written.
TEST(FileSystemManagerV1Targets, TargetsThatAreNoAnyURILoadAndOnlyASaveRefuses) {
    for (const std::string& target : {std::string("libfoo[1].so"), std::string("opt/50%/lib"), std::string("a#b#c")}) {
        SCOPED_TRACE(target);
        qxtest::TempDir dir;
        const std::string path = dir.file("old.opc");
        {
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::create(path);
            writePart(*package, kTargetPart, u"application/octet-stream", target);
            writePart(*package, u"/fsroot/lib/libfoo.so.1", u"application/octet-stream", "ELF");
            addManifest(*package,
                        manifestXml({{"lib/libfoo.so", "/targets/l", "SymLink", ""},
                                     {"lib/libfoo.so.1", "/fsroot/lib/libfoo.so.1", "File", ""}},
                                    true),
                        true);
            package->save();
        }
        const std::string original = qxtest::readFile(path);
        const std::u16string expected = opc::toString(target, false);
        for (const bool readOnly : {true, false}) {
            SCOPED_TRACE(readOnly ? "read-only" : "writable");
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(path, readOnly);
            FileSystemManager manager(*package);
            const std::vector<FileSystemEntry> listed = manager.getChildren(u"/lib");
            ASSERT_EQ(listed.size(), 2u);
            EXPECT_EQ(listed[0].getPathName(), u"/lib/libfoo.so");
            EXPECT_EQ(manager.getLinkTarget(listed[0]), expected);
            const std::string root = dir.file(readOnly ? "out-ro" : "out-rw");
            manager.extractAll(opc::toString(root, false), RestoreMode::ContentOnly);
            EXPECT_EQ(std::filesystem::read_symlink(root + "/lib/libfoo.so").string(), target);
            EXPECT_EQ(qxtest::readFile(root + "/lib/libfoo.so.1"), "ELF");
            if (!readOnly) {
                EXPECT_TRUE(manager.isDirty());
                EXPECT_THROW_MESSAGE(package->save(), opc::model::InvalidPartContent,
                                     "Invalid link target of /lib/libfoo.so: " + target);
            }
            EXPECT_EQ(qxtest::readFile(path), original);
        }
    }
}

// A document read under the V1 rules is converted whatever the content type of its part, and
// what the next save writes loads again as the same tree.
TEST(FileSystemManagerV1Documents, AnyPartTypeIsConvertedAndSavedInTheCurrentForm) {
    const std::vector<RawEntry> entries = {{"/l", "/targets/l", "SymLink", "permissions=\"33261\""},
                                           {"/f", "/fsroot/f", "File", "permissions=\"33188\""}};
    std::string currentVersionOne = manifestXml(entries);
    currentVersionOne.replace(currentVersionOne.find("version=\"2.0\""), 13, "version=\"1.0\"");
    const struct {
        const char* label;
        std::string xml;
        std::u16string relationshipType;
        std::u16string contentType;
    } cases[] = {
        {"V1 document in an XML part", manifestXml(entries, true), FileSystemManager::getRelationshipTypeV1(),
         u"application/xml"},
        {"V1 document in a part of the current type", manifestXml(entries, true),
         FileSystemManager::getRelationshipType(), FileSystemManager::getPartContentType().toString()},
        {"current document of version 1.0", currentVersionOne, FileSystemManager::getRelationshipType(),
         FileSystemManager::getPartContentType().toString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qxtest::TempDir dir;
        const std::string path = dir.file("p.opc");
        {
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::create(path);
            writePart(*package, kTargetPart, u"application/octet-stream", "../bin/x");
            writePart(*package, u"/fsroot/f", u"application/octet-stream", "f");
            writePart(*package, u"/metadata/m.xml", c.contentType, c.xml);
            package->createInternalRelationship(c.relationshipType, opc::model::URI(u"/metadata/m.xml"),
                                                std::u16string());
            package->save();
        }
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "as stored" : "after a save");
            const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(path);
            FileSystemManager manager(*package);
            EXPECT_EQ(manager.getVersion(), u"2.0");
            const FileSystemEntry link = manager.getEntry(u"/l");
            EXPECT_EQ(manager.getLinkTarget(link), u"../bin/x");
            EXPECT_EQ(link.getPermissions(), 0755);
            EXPECT_EQ(manager.getEntry(u"/f").getPermissions(), 0644);
            EXPECT_FALSE(hasPart(*package, kTargetPart));
            EXPECT_EQ(manager.isDirty(), round == 0);
            manager.createFolder(round == 0 ? u"/new" : u"/newer");
            package->save();
        }
        const std::unique_ptr<opc::model::Package> package = opc::model::Package::open(path, true);
        FileSystemManager manager(*package);
        EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"../bin/x");
        EXPECT_TRUE(manager.hasEntry(u"/newer"));
    }
}

TEST_F(FileSystemManagerPackageTest, AMissingV1TargetPartFailsTheLoad) {
    addManifest(*package, manifestXml({{"/l", "/targets/gone", "SymLink", ""}}, true), true);
    FileSystemManager manager(*package);
    try {
        manager.getRoot();
        ADD_FAILURE() << "nothing thrown";
    } catch (const CouldNotConvertFileSystemManifest& error) {
        EXPECT_EQ(std::string(error.what()).rfind(kV1Prefix, 0), 0u) << error.what();
        EXPECT_GT(std::string(error.what()).size(), kV1Prefix.size());
    }
    EXPECT_TRUE(hasPart(*package, FileSystemManager::getPartURIV1().toString()));
}

TEST_F(FileSystemManagerPackageTest, AManifestListingAPathTwiceFailsEveryLoad) {
    writePart(*package, u"/fsroot/x", u"application/octet-stream", "x");
    addManifest(*package, manifestXml({{"/a", "/fsroot/x", "File", ""}, {"/a", "/fsroot/x", "File", ""}}));
    FileSystemManager manager(*package);
    EXPECT_THROW_MESSAGE(manager.getRoot(), opc::Exception, "A node already exists with the name:/a");
    EXPECT_THROW_MESSAGE(manager.hasEntry(u"/a"), opc::Exception, "A node already exists with the name:/a");
    EXPECT_EQ(readPart(*package, u"/fsroot/x"), "x");
}

TEST_F(FileSystemManagerPackageTest, TheCleanUpSkipsAPartThatIsAlreadyGone) {
    // A V1 manifest reached through the current relationship, beside a V1 relationship whose
    // part does not exist.
    writePart(*package, u"/metadata/old.xml", FileSystemManager::getPartContentTypeV1().toString(),
              manifestXml({{"/f", "/f", "Folder", ""}}, true));
    package->createInternalRelationship(FileSystemManager::getRelationshipType(), opc::model::URI(u"/metadata/old.xml"),
                                        std::u16string());
    package->createInternalRelationship(FileSystemManager::getRelationshipTypeV1(),
                                        opc::model::URI(u"/metadata/gone.xml"), std::u16string());
    FileSystemManager manager(*package);
    EXPECT_TRUE(manager.hasEntry(u"/f"));
    EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipTypeV1()), 0u);
    EXPECT_TRUE(manager.isDirty());
}

TEST_F(FileSystemManagerPackageTest, TheCleanUpKeepsAPartThatTheCurrentManifestLivesIn) {
    const opc::model::URI shared(u"/metadata/shared.xml");
    writePart(*package, shared.toString(), FileSystemManager::getPartContentTypeV1().toString(),
              manifestXml({{"/f", "/f", "Folder", ""}}, true));
    package->createInternalRelationship(FileSystemManager::getRelationshipType(), shared, std::u16string());
    package->createInternalRelationship(FileSystemManager::getRelationshipTypeV1(), shared, std::u16string());
    {
        FileSystemManager manager(*package);
        EXPECT_TRUE(manager.hasEntry(u"/f"));
        EXPECT_TRUE(hasPart(*package, shared.toString()));
        EXPECT_EQ(countRelationships(*package, FileSystemManager::getRelationshipTypeV1()), 0u);
        manager.createFolder(u"/g");
        package->save();
    }
    reopen();
    FileSystemManager manager(*package);
    EXPECT_TRUE(manager.hasEntry(u"/f"));
    EXPECT_TRUE(manager.hasEntry(u"/g"));
}

// A V1 document reached through the current relationship is converted; what the next save
// writes into that part is the current format and must load again as it was saved.
TEST_F(FileSystemManagerPackageTest, ACurrentDocumentInAV1TypedPartIsNotConvertedAgain) {
    writePart(*package, kTargetPart, u"text/plain", "old/target");
    writePart(*package, u"/metadata/odd.xml", FileSystemManager::getPartContentTypeV1().toString(),
              manifestXml({{"/l", "/targets/l", "SymLink", ""}}, true));
    package->createInternalRelationship(FileSystemManager::getRelationshipType(), opc::model::URI(u"/metadata/odd.xml"),
                                        std::u16string());
    {
        FileSystemManager manager(*package);
        EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"old/target");
        manager.createLink(u"/m", u"new/target");
        package->save();
    }
    reopen();
    FileSystemManager manager(*package);
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/l")), u"old/target");
    EXPECT_EQ(manager.getLinkTarget(manager.getEntry(u"/m")), u"new/target");
    EXPECT_FALSE(manager.isDirty());
}

}  // namespace
}  // namespace qxmanager_test
