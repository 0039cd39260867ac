/*
 * Checks that extracting a package in one go with extractAll gives the same disk calls, bytes and
 * failures as naming its entries one by one to extractEntry. The fixture fills a package with
 * generated files, an empty folder and a link, then saves and reopens it so that the parts are
 * read back from the saved package. A test extracts both ways, to real folders through a recording
 * accessor or into memory, and compares the results. The failure tests change bytes in the package
 * file or make a destination call fail, then check where extraction stopped and what it left
 * behind.
 */
#include "filesystem/FileSystemManagerTestSupport.h"

#include <opc/Exception.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/StreamContentSource.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>
#include <qxtest/FaultInjectingFileSystemOps.h>
#include <qxtest/MemoryFileSystemOps.h>
#include <qxtest/ScopedDefaultEncoding.h>

#include <fstream>
#include <iterator>
#include <random>
#include <typeinfo>

namespace qxmanager_test {
namespace {

using namespace opc::qxservices;
using Call = qxtest::FaultInjectingFileSystemOps::Call;
using Record = qxtest::FaultInjectingFileSystemOps::Record;

const boost::posix_time::ptime kTime(boost::gregorian::date(2021, 3, 4), boost::posix_time::hours(5));
// Spread over four folders by fileName, this puts ten files in each. SetUp leaves files 0, 9, 18,
// 27 and 36 empty.
constexpr int kFiles = 40;

// File 22 becomes /d2/f22. The numbers are not padded, so path order is text order: /d1/f13 sorts
// before /d1/f5.
std::u16string fileName(int i) { return u"/d" + opc::toString(std::to_string(i % 4), true) + u"/f" +
                                        opc::toString(std::to_string(i), true); }

/// The local accessor, recording the calls that change the disk, so that the plain path
/// (entry by entry, each call trusting only real folders on disk) can be compared with it.
class RecordingLocalOps : public opc::LocalFileSystemOps {
public:
    boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                       boost::system::error_code& ec) override {
        // Recorded before the call is passed on, here and in the other overrides, so that an
        // attempt that fails on disk is in the list too.
        record("createOutputStream", path);
        return LocalFileSystemOps::createOutputStream(path, mode, ec);
    }
    void setPermissions(const std::u16string& path, opc::Perms::Perms_tag perms,
                        boost::system::error_code& ec) override {
        record("setPermissions", path);
        LocalFileSystemOps::setPermissions(path, perms, ec);
    }
    void setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                             boost::system::error_code& ec) override {
        record("setLastModifiedTime", path);
        LocalFileSystemOps::setLastModifiedTime(path, time, ec);
    }
    void createFolder(const std::u16string& path, boost::system::error_code& ec) override {
        record("createFolder", path);
        LocalFileSystemOps::createFolder(path, ec);
    }
    void createFolders(const std::u16string& path, boost::system::error_code& ec) override {
        record("createFolders", path);
        LocalFileSystemOps::createFolders(path, ec);
    }
    void createSymlink(const std::u16string& target, const std::u16string& link,
                       boost::system::error_code& ec) override {
        // The link's own path is recorded, not its target, because callsBelow picks calls by where
        // they act.
        record("createSymlink", link);
        LocalFileSystemOps::createSymlink(target, link, ec);
    }

    /// The calls below root, with root cut off; the root's own creation is left out.
    std::vector<std::string> callsBelow(const std::u16string& root) const {
        std::vector<std::string> lines;
        // The slash is part of the comparison, so a sibling folder such as /t/plain2 does not
        // count as below /t/plain. With root /t/ahead, a call on /t/ahead/d1 is listed as /d1.
        for (const auto& call : calls_)
            if (call.second.compare(0, root.size() + 1, root + u"/") == 0)
                lines.push_back(call.first + " " + opc::toUTF8(call.second.substr(root.size())));
        return lines;
    }

private:
    void record(const char* call, const std::u16string& path) { calls_.emplace_back(call, path); }
    // Kept in call order, which the comparison of two extractions covers as well. There is no
    // lock, so two threads must not make recorded calls at the same time.
    std::vector<std::pair<std::string, std::u16string>> calls_;
};

std::string fileContent(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file, so this
    // alone does not show that a file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What an extraction threw: its type and message; empty when it threw nothing.
template <class Run>
std::string failureOf(Run run) {
    // An exception that is not an opc::Exception passes through and fails the test instead of
    // being compared.
    try {
        run();
    } catch (const opc::Exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
    return "";
}

/// Changes bytes in an entry's compressed data: near its start, or in its middle.
void damageEntryData(const std::string& path, const std::string& entryName, bool middle) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads a little-endian number: bytes 34 12 give 0x1234. The casts come first because a plain
    // char may be negative and would spoil the upper bits.
    auto get16 = [&bytes](std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
    };
    // The signature can also turn up by chance inside compressed data, so the search goes on until
    // the name behind the 30-byte header matches as well.
    std::size_t at = bytes.find(std::string("PK\x03\x04", 4));
    for (; at != std::string::npos; at = bytes.find(std::string("PK\x03\x04", 4), at + 1))
        if (bytes.compare(at + 30, get16(at + 26), entryName) == 0) break;
    ASSERT_NE(at, std::string::npos);
    // The data follows the fixed header, the name and the extra field, whose lengths are at
    // offsets 26 and 28. A header at 0 with a 10-byte name and no extra field puts the data at 40.
    const std::size_t data = at + 30 + get16(at + 26) + get16(at + 28);
    // The local header may leave the sizes to a descriptor: the central one has them.
    std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    // A central header is laid out differently: its name starts at offset 46 and the name's length
    // is at 28.
    for (; central != std::string::npos; central = bytes.find(std::string("PK\x01\x02", 4), central + 1))
        if (bytes.compare(central + 46, get16(central + 28), entryName) == 0) break;
    ASSERT_NE(central, std::string::npos);
    // The 32-bit size is put together from two halves: a low half of 0 and a high half of 1 give
    // 65536.
    const std::size_t compressed = get16(central + 20) | (get16(central + 22) << 16);
    // All eight bytes must lie within this entry's data, so the near position needs at least 48
    // compressed bytes. Changes beyond that would hit another structure of the zip file.
    const std::size_t from = data + (middle ? compressed / 2 : 40);
    // Inverting a byte is sure to change it, whatever it held. The file keeps its length, so the
    // offsets stored in it still hold.
    for (std::size_t i = 0; i < 8; ++i) bytes[from + i] = static_cast<char>(~bytes[from + i]);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Extraction of a saved package (whose parts extractAll reads ahead on other threads) against
// the plain path, entry by entry through extractEntry, which reads every part as it comes.
class FileSystemManagerReadAheadTest : public FileSystemManagerPackageTest {
protected:
    void SetUp() override {
        manager = std::make_unique<FileSystemManager>(*package, disk, recorder);
        // The fixed seed gives the same sizes and bytes in each run, so a failure can be repeated.
        std::mt19937 random(5);
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes;
            const std::size_t size = i % 9 == 0 ? 0 : random() % 30000;
            // Files whose number is divisible by 3 hold random bytes, the others an 11-byte text
            // over and over. Its é takes bytes 3 and 4, so a size that leaves remainder 4 ends in
            // the middle of that character.
            for (std::size_t n = 0; n < size; ++n)
                bytes += i % 3 ? "caf\xC3\xA9 text\n"[n % 11] : static_cast<char>(random());
            std::istringstream in(bytes);
            StreamContentSource source(
                in, opc::model::ContentType(i % 3 ? u"text/plain;charset=utf-8" : u"application/octet-stream"));
            manager->addFile(source, fileName(i), static_cast<opc::Perms::Perms_tag>(0600 + i % 8), kTime);
        }
        manager->createFolder(u"/empty");
        manager->createLink(u"/d1/link", u"/d0/f0");
        reopen();
    }

    // Hides the base version, which knows nothing of the manager. The first save comes while the
    // manager still exists, so that the entries it holds go into the package.
    void reopen(bool readOnly = false) {
        package->save();
        // The manager was built on *package, which the base's reopen destroys, so it has to go
        // first.
        manager.reset();
        FileSystemManagerPackageTest::reopen(readOnly);
        manager = std::make_unique<FileSystemManager>(*package, disk, recorder);
    }

    // Lists what a plain extraction has to name itself: files, links and folders without children.
    // Other folders are left out, and so is the root even when it is empty. The result is in path
    // order, which the tests rely on as the order of extractAll.
    std::vector<FileSystemEntry> leaves() {
        std::vector<FileSystemEntry> entries;
        std::vector<FileSystemEntry> folders{manager->getRoot()};
        while (!folders.empty()) {
            // Copied, because pop_back destroys the element that back() refers to.
            const FileSystemEntry folder = folders.back();
            folders.pop_back();
            const std::vector<FileSystemEntry> children = manager->getChildren(folder);
            if (children.empty() && folder.getPathName() != FileSystemEntry::getRootName()) entries.push_back(folder);
            for (const FileSystemEntry& child : children) (child.isFolder() ? folders : entries).push_back(child);
        }
        std::sort(entries.begin(), entries.end(), [](const FileSystemEntry& a, const FileSystemEntry& b) {
            return a.getPathName() < b.getPathName();
        });
        return entries;
    }

    qxtest::MemoryFileSystemOps disk;
    qxtest::FaultInjectingFileSystemOps recorder{disk};
    // Declared last so that it is destroyed first, before the two accessors it works with.
    std::unique_ptr<FileSystemManager> manager;
};

TEST_F(FileSystemManagerReadAheadTest, ExtractAllMakesThePlainPathsCallsAndBytes) {
    // With this encoding é is one byte on disk but two in the package, so the re-encoding of text
    // shows in the bytes.
    const qxtest::ScopedDefaultEncoding latin1("ISO-8859-1");
    // A part written since the package was opened is read from its spool.
    opc::OutputStream& out = manager->getFileOutputStream(manager->getEntry(fileName(7)));
    // Six bytes of UTF-8, since é takes two. File 7 is declared as UTF-8 text, so five bytes reach
    // the disk: "new " and E9.
    out.write(reinterpret_cast<const std::uint8_t*>("new \xC3\xA9"), 6);
    out.flush();

    RecordingLocalOps local;
    FileSystemManager onDisk(*package, local, local);
    const std::u16string plain = opc::fromUTF8(dir.file("plain"));
    const std::u16string ahead = opc::fromUTF8(dir.file("ahead"));
    for (const FileSystemEntry& entry : leaves()) onDisk.extractEntry(plain, entry, RestoreMode::ContentAndAttributes);
    onDisk.extractAll(ahead, RestoreMode::ContentAndAttributes);
    // Equal lists mean the same calls on the same paths in the same order, which is why the plain
    // path goes through leaves() sorted.
    EXPECT_EQ(local.callsBelow(ahead), local.callsBelow(plain));
    // Guards against two lists that agree because little was done. Three calls for each of 40
    // files make 120, and the folders and the link add more.
    EXPECT_GT(local.callsBelow(ahead).size(), static_cast<std::size_t>(3 * kFiles));

    for (int i = 0; i < kFiles; ++i) {
        const std::string name = opc::toUTF8(fileName(i));
        EXPECT_EQ(fileContent(dir.file("ahead") + name), fileContent(dir.file("plain") + name)) << i;
    }
    EXPECT_EQ(fileContent(dir.file("ahead") + opc::toUTF8(fileName(7))), "new \xE9");
    EXPECT_EQ(fileContent(dir.file("ahead") + opc::toUTF8(fileName(1))).substr(0, 5), "caf\xE9 ");
}

TEST_F(FileSystemManagerReadAheadTest, ADamagedEntryEndsExtractAllWhereThePlainPathFails) {
    // Bytes in the middle of one deflated part's data are changed in the saved package.
    const int damaged = 22;
    // A part name starts with a slash and the zip entry's name does not, so the first character is
    // cut off.
    const std::string entryName = opc::toUTF8(manager->getEntry(fileName(damaged)).getContentName()).substr(1);
    // The manager goes before the package it refers to, and both are gone before the package file
    // is rewritten.
    manager.reset();
    package.reset();
    damageEntryData(packagePath(), entryName, false);
    package = opc::model::Package::open(packagePath(), true);
    manager = std::make_unique<FileSystemManager>(*package, disk, recorder);

    // The plain path's own failure is the expected value, so the test does not fix which exception
    // damage has to give.
    const std::string plain = failureOf(
        [&] { manager->extractEntry(u"/plain", manager->getEntry(fileName(damaged)), RestoreMode::ContentOnly); });
    ASSERT_NE(plain, "");
    recorder.clearCalls();
    EXPECT_EQ(failureOf([&] { manager->extractAll(u"/ahead", RestoreMode::ContentOnly); }), plain);

    // Everything before it is there, nothing after it was begun.
    const std::vector<FileSystemEntry> all = leaves();
    bool after = false;
    for (const FileSystemEntry& entry : all) {
        boost::system::error_code code;
        const std::u16string path = u"/ahead" + entry.getPathName();
        // The damaged file may have been begun, so its presence is not checked. It marks the turn:
        // entries sorted before it must exist, later ones must not.
        if (entry.getPathName() == fileName(damaged)) {
            after = true;
            continue;
        }
        EXPECT_EQ(disk.exists(path, code), !after) << opc::toUTF8(entry.getPathName());
        if (!after && entry.isFile()) {
            // Passing false asks for the content in the user's encoding, the form in which
            // extraction writes it.
            EXPECT_EQ(disk.fileContent(path), readSource(*manager->getFileContentSource(entry, false)));
        }
    }
}

TEST_F(FileSystemManagerReadAheadTest, ADestinationFailureEndsExtractAllAtThatFile) {
    const boost::system::error_code full(ENOSPC, boost::system::system_category());
    const struct {
        Call call;
        const char* exception;
    } cases[] = {
        {Call::CreateOutputStream, typeid(CouldNotCreateFile).name()},
        {Call::SetLastModifiedTime, typeid(CouldNotSetLastModifiedTime).name()},
        {Call::SetPermissions, typeid(CouldNotSetPermissions).name()},
    };
    // Each case builds its own manager, so the fixture's is dropped to leave one at a time on the
    // package.
    manager.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(qxtest::FaultInjectingFileSystemOps::name(c.call));
        qxtest::MemoryFileSystemOps target;
        qxtest::FaultInjectingFileSystemOps faults(target);
        // Each file makes one call of each kind, so the tenth call belongs to the tenth file. In
        // path order that is /d0/f8, the last in the first folder.
        faults.failNth(c.call, 10, full);
        FileSystemManager failing(*package, target, faults);
        const std::string failure = failureOf([&] { failing.extractAll(u"/out", RestoreMode::ContentAndAttributes); });
        EXPECT_EQ(failure.substr(0, failure.find(':')), c.exception);
        EXPECT_EQ(faults.count(c.call), 10u);
        // The failing call counts too, so ten streams mean that the tenth file was begun and an
        // eleventh was not.
        EXPECT_EQ(faults.count(Call::CreateOutputStream), 10u);
        // The files before it are whole.
        const std::vector<Record> created = faults.calls(Call::CreateOutputStream);
        // Leaves out the last path, the file that failed. Adding to i instead of subtracting from
        // the size keeps an empty list from wrapping around.
        for (std::size_t i = 0; i + 1 < created.size(); ++i) {
            // Cuts off "/out": /out/d0/f0 becomes /d0/f0.
            const FileSystemEntry entry = failing.getEntry(created[i].path.substr(4));
            EXPECT_EQ(target.fileContent(created[i].path), readSource(*failing.getFileContentSource(entry, false)));
        }
    }
}

// Parts above what is read ahead whole are streamed while their files are written: the same
// bytes as the plain path, and damage in the middle of one ends the extraction there with the
// plain path's failure, the files before it whole.
TEST_F(FileSystemManagerReadAheadTest, LargePartsStreamedGiveThePlainPathsBytesAndFailure) {
    // Must stay above the size up to which parts are read ahead whole, or the streamed way is not
    // tested.
    const std::size_t large = 9 * 1024 * 1024;
    std::mt19937 random(8);
    std::string text;
    while (text.size() < large) text += "caf\xC3\xA9 " + std::to_string(random() % 100000) + (random() % 9 ? " " : "\n");
    // Random bytes hardly compress, so this part is large in the package too.
    std::string bytes(large, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const struct {
        const char16_t* name;
        const std::string* content;
        const char16_t* type;
    } files[] = {{u"/d1/large-text", &text, u"text/plain;charset=utf-8"},
                 {u"/d2/large-bytes", &bytes, u"application/octet-stream"}};
    for (const auto& file : files) {
        std::istringstream in(*file.content);
        StreamContentSource source(in, opc::model::ContentType(file.type));
        manager->addFile(source, file.name, static_cast<opc::Perms::Perms_tag>(0644), kTime);
    }
    reopen();

    for (const FileSystemEntry& entry : leaves()) manager->extractEntry(u"/plain", entry, RestoreMode::ContentAndAttributes);
    manager->extractAll(u"/ahead", RestoreMode::ContentAndAttributes);
    for (const FileSystemEntry& entry : leaves()) {
        if (!entry.isFile()) continue;
        EXPECT_EQ(disk.fileContent(u"/ahead" + entry.getPathName()), disk.fileContent(u"/plain" + entry.getPathName()))
            << opc::toUTF8(entry.getPathName());
    }
    // No default encoding is set here, so equality with the UTF-8 text requires UTF-8 as the
    // default where the test runs.
    EXPECT_EQ(disk.fileContent(u"/ahead/d1/large-text"), text);
    EXPECT_EQ(disk.fileContent(u"/ahead/d2/large-bytes"), bytes);

    const std::string entryName = opc::toUTF8(manager->getEntry(files[0].name).getContentName()).substr(1);
    manager.reset();
    package.reset();
    damageEntryData(packagePath(), entryName, true);
    package = opc::model::Package::open(packagePath(), true);
    manager = std::make_unique<FileSystemManager>(*package, disk, recorder);
    const std::string plain = failureOf(
        [&] { manager->extractEntry(u"/plain2", manager->getEntry(files[0].name), RestoreMode::ContentOnly); });
    ASSERT_NE(plain, "");
    const std::size_t written = disk.fileContent(u"/plain2/d1/large-text").size();
    // The lower bound shows that a good part of the file was written before the damage was met,
    // the upper one that writing stopped short.
    EXPECT_GT(written, std::size_t{1024 * 1024});
    EXPECT_LT(written, large);
    EXPECT_EQ(failureOf([&] { manager->extractAll(u"/ahead2", RestoreMode::ContentOnly); }), plain);
    // Even the unfinished file must match: the same bytes up to the same length.
    EXPECT_EQ(disk.fileContent(u"/ahead2/d1/large-text"), disk.fileContent(u"/plain2/d1/large-text"));
    bool after = false;
    for (const FileSystemEntry& entry : leaves()) {
        boost::system::error_code code;
        // The large text sorts behind the /d1/f files but before /d1/link, so that link is among
        // the entries that must be missing.
        if (entry.getPathName() == files[0].name) {
            after = true;
            continue;
        }
        EXPECT_EQ(disk.exists(u"/ahead2" + entry.getPathName(), code), !after) << opc::toUTF8(entry.getPathName());
    }
}

}  // namespace
}  // namespace qxmanager_test
