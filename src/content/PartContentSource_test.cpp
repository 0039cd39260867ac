#include "content/ContentTestSupport.h"

#include <opc/model/Package.h>
#include <opc/model/Part.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/PartContentSource.h>

#include <gtest/gtest.h>
#include <qxtest/TempDir.h>

#include <memory>

using opc::model::ContentType;
using opc::model::Part;
using opc::model::PartName;
using opc::qxservices::PartContentSource;
using qxcontent_test::readAll;
using qxcontent_test::text;

namespace {

class PartContentSourceTest : public ::testing::Test {
protected:
    PartContentSourceTest() : package(opc::model::Package::create(dir.file("p.zip"))) {
        Part part = package->createPart(PartName(u"/data/a.bin"), ContentType(u"application/x-test;v=1"),
                                        opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
        const std::string content = "0123456789abcdef";
        opc::OutputStream& out = part.getOutputStream();
        out.write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        out.flush();
    }
    Part part() { return package->getPart(PartName(u"/data/a.bin")); }

    qxtest::TempDir dir;
    std::unique_ptr<opc::model::Package> package;
};

TEST_F(PartContentSourceTest, KeepsThePartsTypeAndOutlivesTheHandle) {
    std::unique_ptr<PartContentSource> source;
    {
        const Part handle = part();
        source = std::make_unique<PartContentSource>(handle);
    }
    EXPECT_EQ(source->getContentType(), ContentType(u"application/x-test;v=1"));
    EXPECT_EQ(&source->getInputStream(), &part().getInputStream()) << "the package's own stream";
    EXPECT_EQ(text(readAll(source->getInputStream())), "0123456789abcdef");
}

TEST_F(PartContentSourceTest, RewindsAStreamLeftAtItsEndOnly) {
    opc::InputStream& stream = part().getInputStream();
    readAll(stream);
    ASSERT_TRUE(stream.eof());
    EXPECT_EQ(text(readAll(PartContentSource(part()).getInputStream())), "0123456789abcdef");

    stream.clear();
    stream.reset();
    std::uint8_t head[10];
    ASSERT_EQ(stream.read(head, 10), 10u);
    PartContentSource partWay(part());
    EXPECT_EQ(text(readAll(partWay.getInputStream())), "abcdef");
}

TEST_F(PartContentSourceTest, SourcesOverOnePartShareItsPosition) {
    PartContentSource first(part());
    std::uint8_t head[4];
    ASSERT_EQ(first.getInputStream().read(head, 4), 4u);
    {
        PartContentSource second(part());
        std::uint8_t next[2];
        ASSERT_EQ(second.getInputStream().read(next, 2), 2u);
        EXPECT_EQ(text(opc::ByteArray(next, next + 2)), "45");
    }
    EXPECT_EQ(text(readAll(first.getInputStream())), "6789abcdef") << "destroying a source leaves the stream usable";
}

}  // namespace
