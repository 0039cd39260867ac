#include "filesystem/ManifestText.h"

#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/FileSystemTree.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace opc {
namespace qxservices {
namespace detail {
namespace {

std::string describe(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

TEST(ManifestText, CanCarryInXml) {
    struct Case {
        std::u16string text;
        bool carried;
    };
    const Case cases[] = {
        {u"", true},
        {u"plain/path.txt", true},
        {u"tab\there, lf\nand cr\r", true},
        {u"\u00e9\u4e2d\uFFFD", true},
        {u"pair \U0001F600", true},
        {std::u16string(1, u'\0'), false},
        {u"a\u0001b", false},
        {u"\u001F", false},
        {u"a\uFFFE", false},
        {u"a\uFFFF", false},
        {std::u16string{u'a', 0xD800}, false},            // high surrogate at the end
        {std::u16string{0xD800, u'b'}, false},            // high surrogate without its pair
        {std::u16string{0xDC00, 0xD800}, false},          // pair in the wrong order
        {std::u16string{u'x', 0xDFFF, u'y'}, false},      // lone low surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.text));
        EXPECT_EQ(canCarryInXml(c.text), c.carried);
    }
}

// The answer must be the reader's: a tree holding a link to the text is saved and loaded.
class AnyURIAgainstTheReader : public ::testing::Test {
protected:
    // True when the saved manifest loads again and gives the target back unchanged.
    bool readerAccepts(const std::u16string& target) {
        // Written through the XML library directly: the serializer's own save refuses what
        // isValidAnyURI refuses, which is the answer under test.
        using opc::model::XercesHelper;
        const XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        xercesc::DOMElement& root = *XercesHelper::appendElementNS(*document, FileSystemSerializer::NAMESPACE,
                                                                   FileSystemSerializer::FILEENTRIES_ELEMENT);
        XercesHelper::setElementAttribute(root, FileSystemSerializer::PLATFORM_ATTRIBUTE, u"tux64");
        XercesHelper::setElementAttribute(root, FileSystemSerializer::ENCODING_ATTRIBUTE, u"UTF-8");
        XercesHelper::setElementAttribute(root, FileSystemSerializer::VERSION_ATTRIBUTE, u"2.0");
        xercesc::DOMElement& entry = *XercesHelper::appendElementNS(root, FileSystemSerializer::NAMESPACE,
                                                                    FileSystemSerializer::FILEENTRY_ELEMENT);
        XercesHelper::setElementAttribute(entry, FileSystemSerializer::NAME_ATTRIBUTE, u"/l");
        XercesHelper::setElementAttribute(entry, FileSystemSerializer::CONTENT_ATTRIBUTE, target);
        XercesHelper::setElementAttribute(entry, FileSystemSerializer::TYPE_ATTRIBUTE, FileSystemSerializer::LINK_VALUE);
        opc::ByteArray bytes;
        opc::ByteArrayOutAdaptor out(bytes);
        XercesHelper::writeDocumentToStream(*writer_, *document, out);
        FileSystemTree read;
        opc::ByteArrayInAdaptor in(bytes);
        try {
            serializer_.load(in, read);
        } catch (const opc::Exception&) {
            return false;
        }
        EXPECT_EQ(read.getNode(u"/l").getContentName(), target) << "loaded, but changed";
        return true;
    }

    FileSystemSerializer serializer_;
    const opc::model::XercesHelper::WriterPtr writer_ = opc::model::XercesHelper::createWriter();
};

TEST_F(AnyURIAgainstTheReader, AgreesWithTheReader) {
    struct Case {
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {u"", true},
        {u"b.txt", true},
        {u"../up/there", true},
        {u"/abs/target", true},
        {u"with space", true},
        {u"50%25", true},
        {u"a#b", true},
        {u"http://host/p?q=1#frag", true},
        {u"\u00e9t\u00e9/\U0001F600", true},
        {u"50%", false},
        {u"a%zz", false},
        {u"a%2", false},
        {u"a[1]", false},
        {u"a#b#c", false},
        {u"a b\tc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.text));
        EXPECT_EQ(isValidAnyURI(c.text), c.valid);
        EXPECT_EQ(readerAccepts(c.text), c.valid);
    }
}

// Beyond the table: every printable ASCII character and a few others, alone, doubled and
// between letters, must get the reader's answer.
TEST_F(AnyURIAgainstTheReader, AgreesOnEveryCharacter) {
    std::vector<char16_t> characters;
    for (char16_t c = 0x20; c < 0x7F; ++c) characters.push_back(c);
    for (const char16_t c : {u'\t', u'\n', u'\r', u'\u00A0', u'\u00e9', u'\u2028', u'\uFFFD'}) characters.push_back(c);
    for (const char16_t c : characters) {
        for (const std::u16string& text : {std::u16string(1, c), std::u16string(2, c), u"a" + std::u16string(1, c) + u"b",
                                           u"%4" + std::u16string(1, c), u" x" + std::u16string(1, c) + u"y "}) {
            SCOPED_TRACE(describe(text));
            EXPECT_EQ(isValidAnyURI(text), readerAccepts(text));
        }
    }
}

TEST(ManifestText, AnyURIRefusesWhatXmlCannotCarry) {
    for (const std::u16string& text :
         {std::u16string(1, u'\0'), std::u16string(u"a\u0001"), std::u16string{u'a', 0xD800}, std::u16string(u"\uFFFF")}) {
        SCOPED_TRACE(describe(text));
        EXPECT_FALSE(isValidAnyURI(text));
    }
}

// The manager asks before it adds; the answer must be the tree's.
TEST(ManifestText, TreeBoundsAreTheTreesOwn) {
    const auto deep = [](std::size_t components, std::size_t length) {
        std::u16string path;
        for (std::size_t i = 0; i < components; ++i) path += u"/" + std::u16string(length, u'd');
        return path;
    };
    const std::pair<std::u16string, bool> cases[] = {
        {deep(1024, 1), true}, {deep(1025, 1), false}, {deep(2, 2047), true},
        {deep(1, 4096), false}, {deep(1, 4095), true}, {deep(3, 2000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.size());
        EXPECT_EQ(fitsTreeBounds(c.first), c.second);
        FileSystemTree tree;
        bool added = true;
        try {
            tree.addNode(FileSystemNode::makeFolder(c.first, FileSystemNode::getUnknownPermissions(),
                                                    FileSystemNode::getUnknownTime()));
        } catch (const opc::Exception&) {
            added = false;
        }
        EXPECT_EQ(added, c.second);
    }
}

}  // namespace
}  // namespace detail
}  // namespace qxservices
}  // namespace opc
