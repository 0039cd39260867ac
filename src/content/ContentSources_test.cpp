/*
 * Tests the content sources that read from a file and from a caller's stream. The file tests use a
 * fresh directory and swap the file system accessor to see which calls are made and to force
 * failures. Together they fix how the content type is chosen, what the exception for an unopened
 * file carries, and that repeated getInputStream calls go on with one stream.
 */
#include "content/ContentTestSupport.h"

#include <opc/qxservices/ContentTypes.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/FileContentSource.h>
#include <opc/qxservices/StreamContentSource.h>

#include <gtest/gtest.h>
#include <qxtest/FaultInjectingFileSystemOps.h>
#include <qxtest/TempDir.h>

#include <memory>
#include <sstream>

using opc::model::ContentType;
using opc::qxservices::CouldNotOpenFile;
using opc::qxservices::FileContentSource;
using opc::qxservices::StreamContentSource;
using qxcontent_test::readAll;
using qxcontent_test::text;
using qxtest::FaultInjectingFileSystemOps;

namespace {

// Comparing error codes compares the category as well as the number, so the expected zero is given
// the system category.
const boost::system::error_code noError(0, boost::system::system_category());

class FileContentSourceTest : public ::testing::Test {
protected:
    // Creates the file under its narrow path and returns the UTF-16 path that the source
    // constructors take.
    std::u16string write(const std::string& name, const std::string& content) {
        qxtest::writeFile(dir.file(name), content);
        return dir.u16(name);
    }
    qxtest::TempDir dir;
};

TEST_F(FileContentSourceTest, EachConstructorGivesItsContentType) {
    const std::u16string notes = write("notes.txt", "hello");
    const std::u16string blob = write("blob.bin", "\x01\x02");
    const std::u16string tool = write("tool.kdxw64", "MZ");
    const ContentType given(u"application/x-given;v=1");
    qxcontent_test::DotExtensionOps dotted;
    // The lambdas capture nothing, so they convert to one function pointer type; that is why each
    // takes all three parameters even when it ignores some. The file tool.kdxw64 appears with and
    // without the dotted accessor: the local one leads to the default type, the dotted one to the
    // win64 executable type, so the accessor decides how the extension is seen.
    const struct {
        const char* name;
        std::unique_ptr<FileContentSource> (*make)(const std::u16string&, const ContentType&, opc::FileSystemOps&);
        const std::u16string& path;
        ContentType expected;
    } cases[] = {
        {"looked up", [](const std::u16string& p, const ContentType&, opc::FileSystemOps&) {
             return std::make_unique<FileContentSource>(p);
         }, notes, ContentType(u"text/plain")},
        {"looked up, no row", [](const std::u16string& p, const ContentType&, opc::FileSystemOps&) {
             return std::make_unique<FileContentSource>(p);
         }, blob, opc::qxservices::getKELDARDefaultContentType()},
        {"local accessor, native extension", [](const std::u16string& p, const ContentType&, opc::FileSystemOps&) {
             return std::make_unique<FileContentSource>(p);
         }, tool, opc::qxservices::getKELDARDefaultContentType()},
        {"given", [](const std::u16string& p, const ContentType& t, opc::FileSystemOps&) {
             return std::make_unique<FileContentSource>(p, t);
         }, notes, given},
        {"looked up through ops", [](const std::u16string& p, const ContentType&, opc::FileSystemOps& ops) {
             return std::make_unique<FileContentSource>(p, ops);
         }, tool, ContentType(u"application/vnd.quillex.keldar.keldarExecutable;platform=win64")},
        {"given, through ops", [](const std::u16string& p, const ContentType& t, opc::FileSystemOps& ops) {
             return std::make_unique<FileContentSource>(p, t, ops);
         }, tool, given},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FileContentSource> source = c.make(c.path, given, dotted);
        EXPECT_EQ(source->getContentType(), c.expected);
        ContentType changed = source->getContentType();
        changed.addParameter(u"changed", u"yes");
        EXPECT_EQ(source->getContentType(), c.expected) << "the caller's copy is its own";
    }
    // The temporary source lives until the end of the full expression, so its stream is still
    // there while readAll drains it.
    EXPECT_EQ(text(readAll(FileContentSource(notes).getInputStream())), "hello");
}

TEST_F(FileContentSourceTest, MissingFileThrowsWithThePathAsGiven) {
    // The double slash and the dot-dot must survive into both the message and the accessor call,
    // which shows that the path is not normalised on the way.
    const std::u16string path = dir.u16("no//such/../file.txt");
    const std::string message = "Could not open file: " + dir.path() + "/no//such/../file.txt";
    opc::LocalFileSystemOps local;
    // Records the calls while the local accessor does the work.
    FaultInjectingFileSystemOps ops(local);
    try {
        FileContentSource source(path, ops);
        FAIL() << "nothing thrown";
    } catch (const CouldNotOpenFile& error) {
        // The handler would also accept a derived class, so the exact type is checked here.
        EXPECT_EQ(typeid(error), typeid(CouldNotOpenFile));
        EXPECT_EQ(std::string(error.what()), message);
        EXPECT_EQ(error.getErrorCode(), noError) << "the accessor's code is not passed on";
    }
    // An assertion that stops the test, because the lines below index the first two calls. The
    // content type lookup asks for the extension before the file is opened, even though the file
    // is missing.
    ASSERT_EQ(ops.callLines().size(), 2u);
    EXPECT_EQ(ops.calls()[0].call, FaultInjectingFileSystemOps::Call::GetExtension) << "the lookup runs first";
    EXPECT_EQ(ops.calls()[1].path, path);
    // The constructor with a given type and no accessor must fail with the same text.
    EXPECT_THROW_MESSAGE(FileContentSource(path, ContentType(u"text/plain")), CouldNotOpenFile, message);
}

/// Local access, but createInputStream fails as scripted: with an error code, or with no
/// stream and no error.
class FailingOpenOps : public qxcontent_test::DotExtensionOps {
public:
    explicit FailingOpenOps(const boost::system::error_code& reported) : reported(reported) {}
    boost::shared_ptr<std::istream> createInputStream(const std::u16string&, unsigned int,
                                                      boost::system::error_code& ec) override {
        // When the scripted code is zero, ec reports success and only the null pointer tells the
        // caller of the failure.
        ec = reported;
        return boost::shared_ptr<std::istream>();
    }

private:
    boost::system::error_code reported;
};

TEST_F(FileContentSourceTest, AccessorFailureOnAnExistingFileThrowsCodeZero) {
    // The file exists, so the exception can come only from what the accessor reports.
    const std::u16string path = write("there.txt", "x");
    const struct {
        const char* name;
        boost::system::error_code reported;
    } cases[] = {
        {"error code", boost::system::error_code(EACCES, boost::system::system_category())},
        {"no stream, no error", noError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingOpenOps ops(c.reported);
        try {
            FileContentSource source(path, ops);
            FAIL() << "nothing thrown";
        } catch (const CouldNotOpenFile& error) {
            EXPECT_EQ(std::string(error.what()), "Could not open file: " + dir.file("there.txt"));
            // EACCES from the first case must not show up here: both cases end with code zero.
            EXPECT_EQ(error.getErrorCode(), noError);
        }
    }
}

TEST_F(FileContentSourceTest, EmptyFileDeliversNothing) {
    // An empty file still opens, so the constructor must not throw; the stream just ends at once.
    FileContentSource source(write("empty.txt", ""));
    EXPECT_TRUE(readAll(source.getInputStream()).empty());
}

TEST_F(FileContentSourceTest, SecondStreamCallContinuesWhereTheFirstStopped) {
    FileContentSource source(write("digits.txt", "0123456789abcdef"));
    opc::InputStream& first = source.getInputStream();
    std::uint8_t head[10];
    // Takes 10 of the 16 bytes. The second getInputStream call returns the same stream without
    // rewinding it, so the 6 bytes abcdef remain.
    ASSERT_EQ(first.read(head, 10), 10u);
    opc::InputStream& second = source.getInputStream();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(text(readAll(second)), "abcdef");
}

TEST(StreamContentSource, ReadsTheCallersStreamAndLeavesItOpen) {
    std::istringstream in("0123456789abc");
    {
        // The inner block destroys the source before the caller's stream is used again.
        StreamContentSource source(in, ContentType(u"text/plain;x=1"));
        EXPECT_EQ(source.getContentType(), ContentType(u"text/plain;x=1"));
        std::uint8_t head[10];
        ASSERT_EQ(source.getInputStream().read(head, 10), 10u);
        EXPECT_EQ(&source.getInputStream(), &source.getInputStream());
    }
    std::string rest;
    in >> rest;
    // Three of the 13 characters are left, so the source took no more than the 10 bytes asked for,
    // and the stream still reads after the source is gone.
    EXPECT_EQ(rest, "abc");
}

}  // namespace
