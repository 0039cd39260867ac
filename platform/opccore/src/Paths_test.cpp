/*
 * Checks the two path functions against a table of splits, then as a pair that must rebuild the
 * path, then by repeated use of the parent function up to the root.
 */
#include <opc/Paths.h>
#include <opc/Text.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
    std::u16string path, parent, filename;
};

const SplitCase splitCases[] = {
    {u"/a", u"/", u"a"},
    {u"/a/b.txt", u"/a", u"b.txt"},
    {u"/a/b/c", u"/a/b", u"c"},
    {u"/a b/c d", u"/a b", u"c d"},
    {u"/a/", u"/a", u""},  // an empty last component
    {u"/", u"", u"/"},     // the root has no parent
    {u"a", u"", u"a"},
    {u"", u"", u""},
};

TEST(PackagePathsTest, SplitsAtTheLastSlash) {
    for (const SplitCase& c : splitCases) {
        EXPECT_EQ(opc::detail::getParentPath(c.path), c.parent) << opc::toASCIIString(c.path);
        EXPECT_EQ(opc::detail::getFilename(c.path), c.filename) << opc::toASCIIString(c.path);
    }
}

TEST(PackagePathsTest, ParentAndFilenameJoinBackToThePath) {
    // The root and paths without a slash are left out because this join cannot rebuild them: "a"
    // would come back as "/a" and "/" as "//".
    for (const std::u16string path : {u"/a", u"/a/b.txt", u"/a/b/c", u"/a/", u"/x/\u00E9\u20AC"}) {
        const std::u16string parent = opc::detail::getParentPath(path);
        const std::u16string joined = (parent == u"/" ? parent : parent + u"/") + opc::detail::getFilename(path);
        EXPECT_EQ(joined, path) << opc::toASCIIString(path);
    }
}

TEST(PackagePathsTest, WalkingUpEndsAtTheRoot) {
    std::u16string path = u"/a//b/c/";
    int steps = 0;
    // An empty path is its own parent, so without the limit a walk that missed the root would
    // never end.
    while (path != u"/" && steps < 10) {
        path = opc::detail::getParentPath(path);
        ++steps;
    }
    EXPECT_EQ(path, u"/");
    EXPECT_EQ(steps, 5);  // "/a//b/c", "/a//b", "/a/", "/a", "/"
}

}  // namespace
