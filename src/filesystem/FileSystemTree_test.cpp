#include <opc/qxservices/FileSystemTree.h>

#include <opc/Exception.h>
#include <opc/Text.h>
#include <qf/i18n/QxLocale.h>
#include <qxtest/Expect.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/variant/get.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace {

const boost::posix_time::ptime kUnknownTime(boost::posix_time::not_a_date_time);
const auto kUnknownPerms = static_cast<opc::Perms::Perms_tag>(65535);

FileSystemNode file(const std::u16string& path) {
    return FileSystemNode::makeFile(path, u"/fsroot" + path, static_cast<opc::Perms::Perms_tag>(0644), kUnknownTime);
}

FileSystemNode folder(const std::u16string& path) { return FileSystemNode::makeFolder(path, kUnknownPerms, kUnknownTime); }

std::vector<std::u16string> paths(const std::vector<FileSystemNode>& nodes) {
    std::vector<std::u16string> result;
    for (const FileSystemNode& node : nodes) result.push_back(node.getPathName());
    return result;
}

TEST(FileSystemTree, NewTreeHoldsTheRootAlone) {
    const FileSystemTree tree;
    EXPECT_TRUE(tree.exists(u"/"));
    EXPECT_TRUE(tree.getLeafNodes().empty());
    EXPECT_FALSE(tree.hasParent(u"/"));
    EXPECT_FALSE(tree.hasChildren(u"/"));
    EXPECT_TRUE(tree.getChildren(u"/").empty());
    EXPECT_EQ(tree.getVersion(), u"2.0");
    EXPECT_EQ(FileSystemTree::getCurrentVersion(), u"2.0");
    EXPECT_EQ(tree.getCreatedByPlatform(), FileSystemTree::getCurrentPlatform());
    EXPECT_EQ(tree.getCreatedByEncoding(), FileSystemTree::getCurrentEncoding());

    const FileSystemNode root = tree.getNode(u"/");
    EXPECT_EQ(root.getType(), FileSystemNodeType::Folder);
    EXPECT_EQ(root.getContentName(), u"/");
    EXPECT_FALSE(root.getPermissions());
    EXPECT_FALSE(root.getLastModifiedTime());
}

TEST(FileSystemTree, PlatformIsTheBuildTarget) {
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(FileSystemTree::getCurrentPlatform(), u"tux64");
#else
    GTEST_SKIP() << "checked on Linux x86-64 only";
#endif
}

TEST(FileSystemTree, EncodingsComeFromTheGlobalLocale) {
    qf::i18n::QxLocale& locale = qf::i18n::QxLocale::global();
    locale.setDefaultEncoding("ISO-8859-1");
    const FileSystemTree tree;
    EXPECT_EQ(tree.getCreatedByEncoding(), u"ISO-8859-1");
    EXPECT_EQ(FileSystemTree::getCurrentEncoding(), u"ISO-8859-1");
    locale.setDefaultEncoding("");
    EXPECT_EQ(FileSystemTree::getCurrentEncoding(), opc::toString(locale.getDefaultEncoding(), true));
    EXPECT_EQ(FileSystemTree::getCurrentTerminalEncoding(),
              opc::toString(boost::get<std::string>(locale.getOption(1)), true));
}

TEST(FileSystemTree, AddingADeepFileCreatesItsAncestorsOutermostFirst) {
    FileSystemTree tree;
    tree.addNode(file(u"/a/b/c.txt"));

    EXPECT_EQ(paths(tree.getChildren(u"/")), std::vector<std::u16string>{u"/a"});
    EXPECT_EQ(paths(tree.getChildren(u"/a")), std::vector<std::u16string>{u"/a/b"});
    EXPECT_EQ(paths(tree.getChildren(u"/a/b")), std::vector<std::u16string>{u"/a/b/c.txt"});
    for (const char16_t* ancestor : {u"/a", u"/a/b"}) {
        const FileSystemNode node = tree.getNode(ancestor);
        EXPECT_EQ(node.getType(), FileSystemNodeType::Folder);
        EXPECT_EQ(node.getContentName(), ancestor);
        EXPECT_FALSE(node.getPermissions());
        EXPECT_FALSE(node.getLastModifiedTime());
    }
    EXPECT_EQ(paths(tree.getLeafNodes()), std::vector<std::u16string>{u"/a/b/c.txt"});
    EXPECT_TRUE(tree.hasParent(u"/a/b/c.txt"));
    EXPECT_EQ(tree.getParent(u"/a/b/c.txt").getPathName(), u"/a/b");
    EXPECT_EQ(tree.getParent(u"/a").getPathName(), u"/");
    EXPECT_EQ(tree.getNode(u"/a/b/c.txt").getContentName(), u"/fsroot/a/b/c.txt");
}

TEST(FileSystemTree, ChildrenKeepAddingOrderWhileLeavesFollowCodeUnitOrder) {
    FileSystemTree tree;
    for (const char16_t* path : {u"/z", u"/a/x", u"/a-b", u"/B", u"/a/\u00e9", u"/a/Z"}) tree.addNode(file(path));

    EXPECT_EQ(paths(tree.getChildren(u"/")), (std::vector<std::u16string>{u"/z", u"/a", u"/a-b", u"/B"}));
    EXPECT_EQ(paths(tree.getChildren(u"/a")), (std::vector<std::u16string>{u"/a/x", u"/a/\u00e9", u"/a/Z"}));
    // "B" sorts before "a", and "-" before "/": code units, not depth-first order.
    EXPECT_EQ(paths(tree.getLeafNodes()),
              (std::vector<std::u16string>{u"/B", u"/a-b", u"/a/Z", u"/a/x", u"/a/\u00e9", u"/z"}));
}

TEST(FileSystemTree, ACopyKeepsChildOrderAndOutlivesTheOriginal) {
    auto original = std::make_unique<FileSystemTree>();
    for (const char16_t* path : {u"/z", u"/a/x", u"/a/b/c", u"/B"}) original->addNode(file(path));

    FileSystemTree copy(*original);
    FileSystemTree assigned;
    assigned = *original;
    original->addNode(file(u"/a/new"));
    EXPECT_EQ(paths(original->getChildren(u"/a")), (std::vector<std::u16string>{u"/a/x", u"/a/b", u"/a/new"}));
    original.reset();
    for (FileSystemTree* tree : {&copy, &assigned}) {
        tree->addNode(file(u"/a/b/d"));
        EXPECT_EQ(paths(tree->getChildren(u"/")), (std::vector<std::u16string>{u"/z", u"/a", u"/B"}));
        EXPECT_EQ(paths(tree->getChildren(u"/a")), (std::vector<std::u16string>{u"/a/x", u"/a/b"}));
        EXPECT_EQ(paths(tree->getChildren(u"/a/b")), (std::vector<std::u16string>{u"/a/b/c", u"/a/b/d"}));
        EXPECT_EQ(tree->getParent(u"/a/b/d").getPathName(), u"/a/b");
        EXPECT_EQ(paths(tree->getLeafNodes()),
                  (std::vector<std::u16string>{u"/B", u"/a/b/c", u"/a/b/d", u"/a/x", u"/z"}));
    }
}

TEST(FileSystemTree, AnEmptyFolderIsALeafUntilSomethingIsAddedUnderIt) {
    FileSystemTree tree;
    tree.addNode(folder(u"/c"));
    EXPECT_EQ(paths(tree.getLeafNodes()), std::vector<std::u16string>{u"/c"});
    EXPECT_FALSE(tree.hasChildren(u"/c"));
    tree.addNode(file(u"/c/x.txt"));
    EXPECT_EQ(paths(tree.getLeafNodes()), std::vector<std::u16string>{u"/c/x.txt"});
    EXPECT_TRUE(tree.hasChildren(u"/c"));
}

TEST(FileSystemTree, DuplicateIsRefusedAndChangesNothing) {
    FileSystemTree tree;
    tree.addNode(file(u"/a/b/c.txt"));
    EXPECT_THROW_MESSAGE(tree.addNode(folder(u"/a/b")), opc::Exception, "A node already exists with the name:/a/b");
    EXPECT_THROW_MESSAGE(tree.addNode(file(u"/a/b/c.txt")), opc::Exception,
                         "A node already exists with the name:/a/b/c.txt");
    EXPECT_THROW_MESSAGE(tree.addNode(folder(u"/")), opc::Exception, "A node already exists with the name:/");
    EXPECT_EQ(tree.getNode(u"/a/b").getType(), FileSystemNodeType::Folder);
    EXPECT_EQ(paths(tree.getChildren(u"/a")), std::vector<std::u16string>{u"/a/b"});
    EXPECT_EQ(paths(tree.getChildren(u"/a/b")), std::vector<std::u16string>{u"/a/b/c.txt"});
    try {
        tree.addNode(folder(u"/a"));
        ADD_FAILURE() << "nothing thrown";
    } catch (const opc::Exception& error) {
        EXPECT_EQ(error.getErrorCode(), boost::system::error_code(0, boost::system::system_category()));
    }
}

// Paths added in path order take a shortcut past the search; any other order must give the
// same tree and the same refusals.
TEST(FileSystemTree, AddingOrderChangesNeitherTheTreeNorTheRefusals) {
    const std::vector<std::u16string> sorted = {u"/a", u"/a-b/x", u"/a/b/c", u"/a/b/d", u"/a/x", u"/a0",
                                                u"/b/c/d/e", u"/b/c/f", u"/z"};
    std::vector<std::u16string> reversed(sorted.rbegin(), sorted.rend());
    std::vector<std::u16string> interleaved;
    for (std::size_t i = 0; i < sorted.size(); i += 2) interleaved.push_back(sorted[i]);
    for (std::size_t i = 1; i < sorted.size(); i += 2) interleaved.push_back(sorted[i]);

    // What each order gives: the leaves in order, and every node with its parent and its
    // children as a sorted list.
    const auto describe = [](const std::vector<std::u16string>& order) {
        FileSystemTree tree;
        for (const std::u16string& path : order) {
            // "/a" is a folder that others sit under; it is added only where it is still missing.
            if (path == u"/a" && tree.exists(path)) continue;
            tree.addNode(path == u"/a" ? folder(path) : file(path));
        }
        std::vector<std::u16string> lines = paths(tree.getLeafNodes());
        for (const std::u16string path : {u"/a", u"/a-b", u"/a/b", u"/b", u"/b/c", u"/b/c/d", u"/z"}) {
            std::vector<std::u16string> children = paths(tree.getChildren(path));
            std::sort(children.begin(), children.end());
            lines.push_back(path + u" under " + tree.getParent(path).getPathName());
            for (const std::u16string& child : children) lines.push_back(path + u" holds " + child);
        }
        for (const std::u16string& path : order) {
            EXPECT_THROW_MESSAGE(tree.addNode(file(path)), opc::Exception,
                                 "A node already exists with the name:" + toASCIIString(path));
        }
        EXPECT_EQ(tree.getLeafNodes().size(), 8u);
        return lines;
    };
    const std::vector<std::u16string> expected = describe(sorted);
    EXPECT_EQ(expected.front(), u"/a-b/x");
    EXPECT_EQ(describe(reversed), expected);
    EXPECT_EQ(describe(interleaved), expected);
}

TEST(FileSystemTree, PathWithoutLeadingSlashIsRefusedWithoutCreatingAncestors) {
    struct Case {
        std::u16string path;
        const char* message;
    };
    const Case cases[] = {
        {u"a", "A node name must begin with a slash:a"},
        {u"a/b/c.txt", "A node name must begin with a slash:a/b/c.txt"},
        {u"", "A node name must begin with a slash:"},
        {u"\\a\\b", "A node name must begin with a slash:\\a\\b"},
        {u"\u00e9/x", "A node name must begin with a slash:?/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FileSystemTree tree;
        EXPECT_THROW_MESSAGE(tree.addNode(file(c.path)), opc::Exception, c.message);
        EXPECT_FALSE(tree.hasChildren(u"/"));
        EXPECT_TRUE(tree.getLeafNodes().empty());
    }
}

std::u16string deepPath(std::size_t components, std::size_t componentLength = 1) {
    std::u16string path;
    for (std::size_t i = 0; i < components; ++i) path += u"/" + std::u16string(componentLength, u'd');
    return path;
}

TEST(FileSystemTree, DeepAndLongPathsAreBounded) {
    struct Case {
        const char* what;
        std::u16string path;
        const char* refusal;  // the start of the message; null when the path is added
    };
    const Case cases[] = {
        {"1024 components", deepPath(1024), nullptr},
        {"4096 code units", deepPath(2, 2047), nullptr},
        {"1025 components", deepPath(1025), "A node name has too many components:/d/d/d"},
        {"thousands of components", deepPath(5000), "A node name is too long:/d/d/d"},
        {"4097 code units", deepPath(1, 4096), "A node name is too long:/ddd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileSystemTree tree;
        if (!c.refusal) {
            tree.addNode(file(c.path));
            EXPECT_TRUE(tree.exists(c.path));
            EXPECT_EQ(paths(tree.getLeafNodes()), std::vector<std::u16string>{c.path});
            EXPECT_TRUE(tree.hasParent(c.path));
            continue;
        }
        try {
            tree.addNode(file(c.path));
            ADD_FAILURE() << "added";
        } catch (const opc::Exception& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.refusal, 0), 0u) << std::string(error.what()).substr(0, 80);
        }
        EXPECT_FALSE(tree.hasChildren(u"/"));
    }
}

TEST(FileSystemTree, ReplaceKeepsThePlaceAmongSiblings) {
    FileSystemTree tree;
    tree.addNode(FileSystemNode::makeLink(u"/d/l", u"old", kUnknownPerms, kUnknownTime));
    tree.addNode(file(u"/d/f"));
    tree.replaceNode(FileSystemNode::makeLink(u"/d/l", u"new", kUnknownPerms, kUnknownTime));
    const std::vector<FileSystemNode> children = tree.getChildren(u"/d");
    ASSERT_EQ(paths(children), (std::vector<std::u16string>{u"/d/l", u"/d/f"}));
    EXPECT_EQ(children[0].getContentName(), u"new");

    EXPECT_THROW_MESSAGE(tree.replaceNode(file(u"/d/missing")), opc::Exception,
                         "A node does not exists with the name:/d/missing");
    EXPECT_FALSE(tree.exists(u"/d/missing"));
}

TEST(FileSystemTree, QueriesOutsideTheTreeThrowInsteadOfReadingPastTheMaps) {
    const FileSystemTree tree;
    EXPECT_THROW_MESSAGE(tree.getNode(u"/none"), opc::Exception, "A node does not exists with the name:/none");
    EXPECT_THROW_MESSAGE(tree.getParent(u"/"), opc::Exception, "A node has no parent with the name:/");
    EXPECT_FALSE(tree.hasParent(u"/none"));
}

TEST(FileSystemTree, HeaderValuesCanBeSetAndVersionReset) {
    FileSystemTree tree;
    tree.setCreatedByPlatform(u"dwn64");
    tree.setCreatedByEncoding(u"UTF-8");
    tree.setVersion(u"1.0");
    EXPECT_EQ(tree.getCreatedByPlatform(), u"dwn64");
    EXPECT_EQ(tree.getCreatedByEncoding(), u"UTF-8");
    EXPECT_EQ(tree.getVersion(), u"1.0");
    tree.setVersionToCurrent();
    EXPECT_EQ(tree.getVersion(), u"2.0");
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
