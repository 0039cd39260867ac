/*
 * Tests the node type that holds one path with its kind, content name, permissions and time, and
 * the entry type that is built from such a node. A node answers an unknown permission or time with
 * an empty optional, while an entry built from it gives back the sentinel value. The sentinels are
 * 65535 for permissions and not_a_date_time for times, and the makers take them as input too. The
 * tests share constants and nothing else, so they do not depend on their order.
 */
#include <opc/qxservices/FileSystemEntry.h>
#include <opc/qxservices/FileSystemNode.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

const ptime kUnknownTime(boost::posix_time::not_a_date_time);
const auto kUnknownPerms = static_cast<opc::Perms::Perms_tag>(65535);
const auto kPerms644 = static_cast<opc::Perms::Perms_tag>(0644);

TEST(FileSystemNode, PathNameIsRebuiltFromItsTwoHalves) {
    struct Case {
        std::u16string path;
        std::u16string baseName;
    };
    // The root is the odd case: its base name is the whole path, so joining parent and base name
    // must not double the slash. The last path has a base name that takes two UTF-16 units, which
    // the split must keep together.
    const Case cases[] = {
        {u"/", u"/"},
        {u"/a", u"a"},
        {u"/a/b.txt", u"b.txt"},
        {u"/a/b/c.txt", u"c.txt"},
        {u"/\u00e9t\u00e9/\U0001F600", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        // Narrowing unit by unit garbles what lies beyond ASCII, which matters little as the text
        // is just a trace label.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const FileSystemNode node(FileSystemNodeType::File, c.path, u"/fsroot/x", kUnknownPerms, kUnknownTime);
        EXPECT_EQ(node.getBaseName(), c.baseName);
        EXPECT_EQ(node.getPathName(), c.path);
    }
}

TEST(FileSystemNode, DefaultNodeIsAnEmptyFile) {
    // A default node is not the root: its path is empty, not a single slash.
    const FileSystemNode node;
    EXPECT_EQ(node.getType(), FileSystemNodeType::File);
    EXPECT_EQ(node.getBaseName(), u"");
    EXPECT_EQ(node.getPathName(), u"");
    EXPECT_EQ(node.getContentName(), u"");
    EXPECT_FALSE(node.getPermissions());
    EXPECT_FALSE(node.getLastModifiedTime());
}

TEST(FileSystemNode, SentinelsAreNotStoredButZeroPermissionsAre) {
    const FileSystemNode unknown = FileSystemNode::makeFile(u"/a", u"/fsroot/a", kUnknownPerms, kUnknownTime);
    EXPECT_FALSE(unknown.getPermissions());
    EXPECT_FALSE(unknown.getLastModifiedTime());

    const ptime time = time_from_string("2024-05-01 12:30:00");
    const FileSystemNode known =
        FileSystemNode::makeFile(u"/a", u"/fsroot/a", static_cast<opc::Perms::Perms_tag>(0), time);
    // Zero means that no permission bit is set, which is a known value. Presence therefore cannot
    // be judged by the value being non-zero. The ASSERT stops the test before an empty optional
    // would be dereferenced.
    ASSERT_TRUE(known.getPermissions());
    EXPECT_EQ(*known.getPermissions(), 0u);
    ASSERT_TRUE(known.getLastModifiedTime());
    EXPECT_EQ(*known.getLastModifiedTime(), time);
}

TEST(FileSystemNode, AssignmentCopiesWhetherValuesArePresent) {
    FileSystemNode node = FileSystemNode::makeFile(u"/a", u"/fsroot/a", kPerms644, time_from_string("2024-05-01 12:30:00"));
    // The target starts with both values present and the source has neither, so an assignment that
    // copied values without their presence would leave 0644 and the old time behind.
    node = FileSystemNode::makeLink(u"/b/l", u"../t", kUnknownPerms, kUnknownTime);
    EXPECT_EQ(node.getType(), FileSystemNodeType::SymLink);
    EXPECT_EQ(node.getPathName(), u"/b/l");
    EXPECT_EQ(node.getContentName(), u"../t");
    EXPECT_FALSE(node.getPermissions());
    EXPECT_FALSE(node.getLastModifiedTime());
}

TEST(FileSystemNode, MakersSetKindAndContentName) {
    const FileSystemNode folder = FileSystemNode::makeFolder(u"/docs", kUnknownPerms, kUnknownTime);
    EXPECT_EQ(folder.getType(), FileSystemNodeType::Folder);
    // makeFolder takes no content argument; the content name is the folder's own path.
    EXPECT_EQ(folder.getContentName(), u"/docs");

    const FileSystemNode file = FileSystemNode::makeFile(u"/docs/a.txt", u"/fsroot/docs/a.txt", kPerms644, kUnknownTime);
    EXPECT_EQ(file.getType(), FileSystemNodeType::File);
    EXPECT_EQ(file.getContentName(), u"/fsroot/docs/a.txt");

    const FileSystemNode link = FileSystemNode::makeLink(u"/docs/l", u"a.txt", kUnknownPerms, kUnknownTime);
    EXPECT_EQ(link.getType(), FileSystemNodeType::SymLink);
    EXPECT_EQ(link.getContentName(), u"a.txt");
}

TEST(FileSystemNode, StaticsGiveRootAndSentinels) {
    EXPECT_EQ(FileSystemNode::getRootName(), u"/");
    EXPECT_EQ(FileSystemNode::getUnknownPermissions(), 65535u);
    EXPECT_TRUE(FileSystemNode::getUnknownTime().is_not_a_date_time());
    EXPECT_EQ(FileSystemEntry::getRootName(), u"/");
    EXPECT_EQ(FileSystemEntry::getUnknownPermissions(), 65535u);
    EXPECT_TRUE(FileSystemEntry::getUnknownTime().is_not_a_date_time());
}

TEST(FileSystemEntry, ReportsSentinelsForUnknownValues) {
    const FileSystemEntry entry(FileSystemNode::makeFolder(u"/d", kUnknownPerms, kUnknownTime));
    EXPECT_TRUE(entry.isFolder());
    EXPECT_FALSE(entry.isFile());
    EXPECT_FALSE(entry.isLink());
    EXPECT_EQ(entry.getPermissions(), 65535u);
    EXPECT_TRUE(entry.getLastModifiedTime().is_not_a_date_time());
    EXPECT_EQ(entry.getBaseName(), u"d");
    EXPECT_EQ(entry.getPathName(), u"/d");
    EXPECT_EQ(entry.getContentName(), u"/d");
}

TEST(FileSystemEntry, KeepsItsValuesWhenTheNodeChangesAndCopiesShareThem) {
    FileSystemNode node = FileSystemNode::makeLink(u"/l", u"old", kPerms644, kUnknownTime);
    const FileSystemEntry entry(node);
    // Reassigning the node after the entry was built shows that the entry does not look through to
    // it: the content must stay "old".
    node = FileSystemNode::makeLink(u"/l", u"new", kUnknownPerms, kUnknownTime);
    FileSystemEntry copy(FileSystemNode::makeFile(u"/other", u"/fsroot/other", kUnknownPerms, kUnknownTime));
    copy = entry;
    // The cast is needed because copy is not const, and the list cannot deduce one element type
    // from two pointer types.
    for (const FileSystemEntry* e : {&entry, static_cast<const FileSystemEntry*>(&copy)}) {
        EXPECT_TRUE(e->isLink());
        EXPECT_EQ(e->getContentName(), u"old");
        EXPECT_EQ(e->getPermissions(), kPerms644);
    }
}

TEST(FileSystemEntry, EqualityComparesEverythingButTheContentName) {
    const ptime time = time_from_string("2024-05-01 12:30:00");
    const FileSystemEntry base(FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f", kPerms644, time));
    struct Case {
        const char* what;
        FileSystemNode other;
        bool equal;
    };
    // After the first row, each row changes one value of base. The folder row calls the
    // constructor directly, since makeFolder would change the content name as well.
    const Case cases[] = {
        {"same values", FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f", kPerms644, time), true},
        {"other content part", FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f1", kPerms644, time), true},
        {"unknown permissions", FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f", kUnknownPerms, time), false},
        {"other time", FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f", kPerms644, time + boost::posix_time::seconds(1)), false},
        {"unknown time", FileSystemNode::makeFile(u"/a/f", u"/fsroot/a/f", kPerms644, kUnknownTime), false},
        {"other path, same base name", FileSystemNode::makeFile(u"/b/f", u"/fsroot/a/f", kPerms644, time), false},
        {"folder of the same path", FileSystemNode(FileSystemNodeType::Folder, u"/a/f", u"/fsroot/a/f", kPerms644, time), false},
        {"link of the same path", FileSystemNode::makeLink(u"/a/f", u"/fsroot/a/f", kPerms644, time), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileSystemEntry other(c.other);
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(base != other, !c.equal);
        EXPECT_EQ(other == base, c.equal);
    }
}

TEST(FileSystemEntry, TwoUnknownTimesAreEqual) {
    // The content names differ on purpose, as equality ignores them. Two unknown times count as
    // equal here, unlike two floating-point NaN values.
    const FileSystemEntry a(FileSystemNode::makeFile(u"/f", u"/fsroot/f1", kUnknownPerms, kUnknownTime));
    const FileSystemEntry b(FileSystemNode::makeFile(u"/f", u"/fsroot/f2", kUnknownPerms, kUnknownTime));
    EXPECT_TRUE(a == b);
    const FileSystemEntry zero(
        FileSystemNode::makeFile(u"/f", u"/fsroot/f1", static_cast<opc::Perms::Perms_tag>(0), kUnknownTime));
    EXPECT_TRUE(a != zero);
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
