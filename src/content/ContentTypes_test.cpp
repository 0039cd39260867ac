#include "content/ContentTestSupport.h"
#include "content/ExtensionTable.h"

#include <opc/FileSystemOps.h>
#include <opc/qxservices/ContentTypes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using opc::model::ContentType;
using opc::qxservices::getKELDARDefaultContentType;
using opc::qxservices::getTextContentType;
using opc::qxservices::lookupContentType;
using opc::qxservices::detail::ExtensionTable;

namespace {

TEST(ContentTypes, PlainExtensionRowsGiveTheirContentTypes) {
    const struct {
        const char16_t* path;
        const char16_t* expected;
    } rows[] = {
        {u"/pics/a.jpeg", u"image/jpeg"},
        {u"/pics/a.png", u"image/png"},
        {u"a.gif", u"image/gif"},
        {u"a.bmp", u"image/bmp"},
        {u"a.svg", u"image/svg+xml"},
        {u"/docs/notes.txt", u"text/plain"},
        {u"index.html", u"text/html"},
        {u"/src/main.k", u"text/plain"},
        {u"script.kvl", u"application/vnd.quillex.keldar.code"},
        {u"/ws/data.kdt", u"application/vnd.quillex.keldar.workspaceData"},
        {u"/dir.with.dots/archive.tar.kdt", u"application/vnd.quillex.keldar.workspaceData"},
    };
    opc::LocalFileSystemOps ops;
    for (const auto& row : rows) {
        SCOPED_TRACE(opc::toASCIIString(row.path));
        const ContentType found = lookupContentType(ops, row.path, getKELDARDefaultContentType());
        EXPECT_EQ(found, ContentType(row.expected));
        EXPECT_TRUE(found.getParameters().empty());
    }
}

TEST(ContentTypes, NativeExtensionRowsCarryTheirPlatform) {
    const struct {
        const char16_t* path;
        const char16_t* platform;
    } rows[] = {
        {u"/bin/tool.kdxa64", u"tux64"},       {u"tool.kdxlinuxarm", u"linux-arm-32"},
        {u"/bin/tool.kdxdwn64", u"dwn64"},     {u"tool.kdxw32", u"win32"},
        {u"/a.b/tool.kdxw64", u"win64"},
    };
    qxcontent_test::DotExtensionOps ops;
    for (const auto& row : rows) {
        SCOPED_TRACE(opc::toASCIIString(row.path));
        const ContentType found = lookupContentType(ops, row.path, getKELDARDefaultContentType());
        EXPECT_EQ(found.getType(), u"application");
        EXPECT_EQ(found.getSubType(), u"vnd.quillex.keldar.keldarExecutable");
        ASSERT_EQ(found.getParameters().size(), 1u);
        EXPECT_EQ(found.getParameterValue(u"platform"), row.platform);
    }
}

// Rows are keyed as the accessor must hand them over: plain rows without a dot, native rows with
// one. An accessor of the other kind misses the other group.
TEST(ContentTypes, MissesYieldACopyOfTheDefault) {
    opc::LocalFileSystemOps local;
    qxcontent_test::DotExtensionOps dotted;
    const struct {
        opc::FileSystemOps* ops;
        const char16_t* path;
    } rows[] = {
        {&local, u"a.JPEG"},  {&local, u"a.TXT"},    {&local, u"a.jpg"},          {&local, u"a.htm"},
        {&local, u"a.svgz"},  {&local, u"a.xml"},    {&local, u"README"},         {&local, u"/x/.txt"},
        {&local, u"a.Kdt"},   {&local, u"a.kdxa64"}, {&local, u"/bin/tool.kdxw32"}, {&dotted, u"notes.txt"},
        {&dotted, u"a.jpeg"}, {&dotted, u"a.KDXA64"},
    };
    const ContentType defaultType(u"application/x-default;kind=test");
    for (const auto& row : rows) {
        SCOPED_TRACE(opc::toASCIIString(row.path));
        EXPECT_EQ(lookupContentType(*row.ops, row.path, defaultType), defaultType);
    }
    EXPECT_EQ(defaultType.toString(), u"application/x-default;kind=test");
    EXPECT_EQ(lookupContentType(local, u"a.jpg", getKELDARDefaultContentType()).toString(),
              u"application/vnd.quillex.keldar.filesystemDefault");
}

TEST(ContentTypes, TextRowsEqualTheTextContentType) {
    opc::LocalFileSystemOps ops;
    EXPECT_EQ(lookupContentType(ops, u"a.txt", getKELDARDefaultContentType()), getTextContentType());
    EXPECT_EQ(lookupContentType(ops, u"a.k", getKELDARDefaultContentType()), getTextContentType());
}

TEST(ContentTypes, ExceptionOfTheAccessorPassesThrough) {
    struct ThrowingOps : qxcontent_test::DotExtensionOps {
        std::u16string getExtension(const std::u16string&) override { throw std::runtime_error("no extension"); }
    } ops;
    EXPECT_THROW_MESSAGE(lookupContentType(ops, u"a.txt", getTextContentType()), std::runtime_error,
                         "no extension");
}

TEST(ContentTypes, FunctionsReturnTheirLiterals) {
    using namespace opc::qxservices;
    const struct {
        ContentType (*function)();
        const char16_t* expected;
    } rows[] = {
        {&getJPEGContentType, u"image/jpeg"},
        {&getPNGContentType, u"image/png"},
        {&getGIFContentType, u"image/gif"},
        {&getBMPContentType, u"image/bmp"},
        {&getSVGContentType, u"image/svg+xml"},
        {&getTextContentType, u"text/plain"},
        {&getHTMLContentType, u"text/html"},
        {&getKELDARCodeContentType, u"application/vnd.quillex.keldar.code"},
        {&getKELDARExecutableContentType, u"application/vnd.quillex.keldar.keldarExecutable"},
        {&getKELDARVariableDataContentType, u"application/vnd.quillex.keldar.workspaceData"},
        {&getKELDARDefaultContentType, u"application/vnd.quillex.keldar.filesystemDefault"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(opc::toASCIIString(row.expected));
        ContentType first = row.function();
        EXPECT_EQ(first.toString(), row.expected);
        // Each call makes a new value: changing one leaves the next untouched.
        first.addParameter(u"changed", u"yes");
        EXPECT_EQ(row.function().toString(), row.expected);
    }
}

TEST(ContentTypes, PlatformTablesAreParallelAndNullTerminated) {
    const char* const arch[] = {"tux64", "linux-arm-32", "dwn64", "win32", "win64"};
    const char* const ext[] = {".kdxa64", ".kdxlinuxarm", ".kdxdwn64", ".kdxw32", ".kdxw64"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(opc_arch[i], nullptr);
        ASSERT_NE(opc_kdx_ext[i], nullptr);
        EXPECT_STREQ(opc_arch[i], arch[i]);
        EXPECT_STREQ(opc_kdx_ext[i], ext[i]);
    }
    EXPECT_EQ(opc_arch[5], nullptr);
    EXPECT_EQ(opc_kdx_ext[5], nullptr);
}

TEST(ExtensionTable, HoldsFifteenRowsWithCanonicalValues) {
    ExtensionTable table;
    opc::qxservices::detail::fillExtensionTable(table);
    ASSERT_EQ(table.size(), 15u);
    EXPECT_EQ(table.at(u"svg"), ContentType(u"image/svg+xml").toString());
    EXPECT_EQ(table.at(u".kdxlinuxarm"),
              ContentType(u"application/vnd.quillex.keldar.keldarExecutable").toString() + u";platform=linux-arm-32");
    EXPECT_EQ(table.count(u"jpg"), 0u);
    EXPECT_EQ(table.count(u"kdxa64"), 0u);
}

// The fill is injected so that each test has a table of its own, unbuilt, whatever ran before.
std::atomic<int> fillCalls{0};
std::atomic<bool> fillMayThrow{false};

void slowCountingFill(ExtensionTable& table) {
    ++fillCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opc::qxservices::detail::fillExtensionTable(table);
}

void failOnceFill(ExtensionTable& table) {
    ++fillCalls;
    EXPECT_TRUE(table.empty()) << "a retried build starts from a new, empty table";
    opc::qxservices::detail::fillExtensionTable(table);
    if (fillMayThrow.exchange(false)) {
        throw std::runtime_error("build failed");
    }
}

struct OwnTable {
    boost::once_flag once = BOOST_ONCE_INIT;
    const ExtensionTable* slot = nullptr;
    ~OwnTable() { delete slot; }
};

TEST(ExtensionTable, IsBuiltOnceWhenThreadsRaceTheFirstLookup) {
    OwnTable own;
    fillCalls = 0;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<const ExtensionTable*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            seen[i] = &opc::qxservices::detail::getOnceBuiltTable(own.once, own.slot, &slowCountingFill);
        });
    }
    while (ready < static_cast<int>(seen.size())) {
        std::this_thread::yield();
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(fillCalls, 1);
    for (const ExtensionTable* table : seen) {
        ASSERT_EQ(table, own.slot);
    }
    EXPECT_EQ(own.slot->size(), 15u);
    opc::qxservices::detail::getOnceBuiltTable(own.once, own.slot, &slowCountingFill);
    EXPECT_EQ(fillCalls, 1) << "a later lookup does not build again";
}

TEST(ExtensionTable, FailedBuildPassesItsExceptionAndIsRetried) {
    OwnTable own;
    fillCalls = 0;
    fillMayThrow = true;
    EXPECT_THROW_MESSAGE(opc::qxservices::detail::getOnceBuiltTable(own.once, own.slot, &failOnceFill),
                         std::runtime_error, "build failed");
    EXPECT_EQ(own.slot, nullptr);
    const ExtensionTable& table = opc::qxservices::detail::getOnceBuiltTable(own.once, own.slot, &failOnceFill);
    EXPECT_EQ(fillCalls, 2);
    EXPECT_EQ(table.size(), 15u);
}

TEST(ContentTypes, LookupsFromRacingThreadsAgree) {
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            opc::LocalFileSystemOps ops;
            while (!go) {
                std::this_thread::yield();
            }
            for (int n = 0; n < 200; ++n) {
                const bool hit = (n + i) % 2 == 0;
                const ContentType found =
                    lookupContentType(ops, hit ? u"a.png" : u"a.jpg", getKELDARDefaultContentType());
                if (found != (hit ? ContentType(u"image/png") : getKELDARDefaultContentType())) {
                    ++wrong;
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
