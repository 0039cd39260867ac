/*
 * Tests the XercesHelper wrapper around the Xerces-C DOM by running real documents through its
 * parser, its writer and its element functions. Most tests share a fixture that holds the library
 * guard, one parser and one writer, and pass text through its read and write methods; the guard
 * tests at the end create their own. Refusals are judged by exception type and often by message,
 * while outside access is judged by side effects: an inotify watch on a temporary folder and a
 * counting loopback server. Validating reads depend on a grammar having been loaded into the same
 * parser first. Documents returned by a read belong to that parser and go when its document pool
 * is reset.
 */
#include <opc/model/XercesHelper.h>

#include <opc/StreamAdaptors.h>
#include <qxtest/Expect.h>
#include <qxtest/TempDir.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace opc::model;
using xercesc::DOMDocument;
using xercesc::DOMElement;

namespace {

// Must stay equal to the targetNamespace in the schema text below, since tests that build list
// documents through the DOM use this constant while the parsed ones spell the name out.
const char16_t LIST_NS[] = u"urn:test:list";

// Root "list" with a required attribute "version" and any number of "item" children.
const char LIST_SCHEMA[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:test:list' "
    "xmlns='urn:test:list' elementFormDefault='qualified'>"
    "<xs:element name='list'><xs:complexType><xs:sequence>"
    "<xs:element name='item' type='xs:string' minOccurs='0' maxOccurs='unbounded'/>"
    "</xs:sequence><xs:attribute name='version' type='xs:string' use='required'/></xs:complexType></xs:element>"
    "</xs:schema>";

// Bytes are taken over one by one with no change of encoding, so a test can pass deliberately
// broken UTF-8 through.
opc::ByteArray bytesOf(const std::string& text) { return opc::ByteArray(text.begin(), text.end()); }
std::string textOf(const opc::ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// Compiles a schema into the parser's cache the way the library's serializers do.
void loadGrammar(xercesc::DOMLSParser& parser, const std::string& schema) {
    // The input source refers to the bytes of the schema string and, with the last argument false,
    // does not take ownership of them, so the string has to live until loadGrammar returns.
    auto* source = new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte*>(schema.data()), schema.size(),
                                                  u"test.xsd", false);
    // The wrapper adopts the source and deletes it when it goes out of scope, also when an
    // exception leaves the function.
    xercesc::Wrapper4InputSource input(source, true);
    XercesErrorHandler handler;
    // The configuration keeps only a pointer to this local handler. Each way out of the function
    // therefore has to clear the parameter, or the parser would later report errors to a destroyed
    // object.
    parser.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMErrorHandler, &handler);
    try {
        // The last argument puts the compiled grammar into the parser's cache, where later
        // validating reads find it.
        parser.loadGrammar(&input, xercesc::Grammar::SchemaGrammarType, true);
    } catch (...) {
        // The handler may throw straight through the parser, so the pointer is cleared here before
        // the exception goes on to the caller.
        parser.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<void*>(nullptr));
        throw;
    }
    parser.getDomConfig()->setParameter(xercesc::XMLUni::fgDOMErrorHandler, static_cast<void*>(nullptr));
}

// Gives each test a fresh parser, and so an empty grammar cache: a test that needs a grammar has
// to load it itself.
class XercesHelperTest : public ::testing::Test {
protected:
    // Reads with no expected namespace, so the root may be in whichever namespace the document
    // gives it. The result is owned by the parser; do not release it, and do not use it after the
    // document pool is reset.
    DOMDocument* read(const std::string& text, bool validate) {
        // The bytes go into a member so that they outlive the adaptor. The next call replaces
        // them.
        bytes_ = bytesOf(text);
        opc::ByteArrayInAdaptor in(bytes_);
        return XercesHelper::readDocumentFromStream(*parser, in, validate, u"", u"");
    }

    std::string write(DOMDocument& document) {
        opc::ByteArray out;
        opc::ByteArrayOutAdaptor adaptor(out);
        XercesHelper::writeDocumentToStream(*writer, document, adaptor);
        return textOf(out);
    }

    // Frees the documents read by the test while the parser and the library are still alive.
    void TearDown() override { parser->resetDocumentPool(); }

    // The order of these members matters. They are built from the top down and destroyed from the
    // bottom up, so the library is initialised before the parser and writer are created and shut
    // down only after both are gone.
    XercesGuard guard;
    XercesHelper::ParserPtr parser = XercesHelper::createParser();
    XercesHelper::WriterPtr writer = XercesHelper::createWriter();
    opc::ByteArray bytes_;
};

/// Notes every opening or reading of a file in a folder from its construction on.
class FolderAccessWatch {
public:
    // Build this after the test has written its own files, because those writes open files in the
    // folder and would be noted too. The watch covers the folder's direct contents, not those of
    // subfolders.
    explicit FolderAccessWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
        // A failed setup would make anyAccess answer false, just as if nothing had been opened, so
        // both calls are checked here.
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~FolderAccessWatch() { close(fd_); }
    FolderAccessWatch(const FolderAccessWatch&) = delete;
    FolderAccessWatch& operator=(const FolderAccessWatch&) = delete;

    // With the non-blocking descriptor, an empty queue makes read return -1 at once, which counts
    // as no access. Reading also removes the events from the queue, so ask once, at the end of a
    // test.
    bool anyAccess() const {
        char buffer[4096];
        return read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    // Owned by this object. Copying is deleted because two copies would close the same descriptor.
    int fd_;
};

// Delivers its prefix and then fails, like a source that breaks off in the middle of a document.
class ThrowingInputStream : public opc::InputStream {
public:
    explicit ThrowingInputStream(std::string prefix) : prefix_(std::move(prefix)) {}
    void reset() override { position_ = 0; }
    // For the prefix "<a><b>" and a count of 4, the first call returns 4 bytes, the second the
    // remaining 2, and the third throws. An empty prefix throws on the first call.
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        if (position_ >= prefix_.size()) throw opc::Exception("disk gone");
        const std::size_t n = std::min(count, prefix_.size() - position_);
        std::copy(prefix_.begin() + position_, prefix_.begin() + position_ + n, buffer);
        position_ += n;
        return n;
    }
    // Claims that more data is to come, even after the prefix, so that a reader asking for it runs
    // into the exception rather than a normal end.
    bool eof() override { return false; }
    void clear() override {}

private:
    std::string prefix_;
    std::size_t position_ = 0;
};

// Fails on the first write, whatever its size, so the writer gets no byte out.
class ThrowingOutputStream : public opc::OutputStream {
public:
    void write(const std::uint8_t*, std::size_t) override { throw opc::Exception("disk full"); }
    void flush() override {}
};

// Tries each document with and without validation, as the refusal must not depend on the mode.
// Even a doctype that declares nothing has to be refused.
TEST_F(XercesHelperTest, DocumentsWithADoctypeAreRefusedAndNothingOutsideIsRead) {
    qxtest::TempDir dir;
    const std::string secret = dir.file("secret.txt");
    qxtest::writeFile(secret, "SECRET-MARKER");
    qxtest::writeFile(dir.file("evil.dtd"), "<!ENTITY x 'SECRET-DTD'>");
    // In the first case each entity holds ten of the one before, so lol1 stands for 10 copies of
    // "lol" and lol9 for 10 to the 9th, about 3 GB of text if expanded. The others name something
    // outside the document, or hold a bare doctype.
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"billion laughs",
         "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
         "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
         "<!ENTITY lol2 '&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;'>"
         "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>"
         "<!ENTITY lol4 '&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;'>"
         "<!ENTITY lol5 '&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;'>"
         "<!ENTITY lol6 '&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;'>"
         "<!ENTITY lol7 '&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;'>"
         "<!ENTITY lol8 '&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;'>"
         "<!ENTITY lol9 '&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;'>"
         "]><lolz>&lol9;</lolz>"},
        {"external entity /etc/passwd", "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>"},
        {"external entity file", "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret + "'>]><a>&x;</a>"},
        {"external DTD", "<!DOCTYPE a SYSTEM 'file://" + dir.file("evil.dtd") + "'><a>&x;</a>"},
        {"parameter entity",
         "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file://" + dir.file("evil.dtd") + "'>%p;]><a>&x;</a>"},
        {"plain doctype", "<!DOCTYPE a><a/>"},
        {"doctype after a comment", "<!-- x --><!DOCTYPE a><a/>"},
    };
    // Starts only now, after both files have been written, so that the test's own writes are not
    // taken for accesses by the parser.
    FolderAccessWatch watch(dir.path());
    for (const auto& c : cases) {
        for (bool validate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (validate ? " (validating)" : ""));
            try {
                read(c.document, validate);
                // This records a failure without throwing, so the loop goes on to the remaining
                // cases.
                ADD_FAILURE() << "the document was accepted";
            } catch (const InvalidXMLDocument& e) {
                const std::string message = e.what();
                // The marker is common to the text file and the DTD, so this one search catches
                // content from either in the error message.
                EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
                // The password file lies outside the watched folder, so the watch cannot notice it
                // being read. This looks for the start of its usual root entry in the message
                // instead.
                EXPECT_EQ(message.find("root:"), std::string::npos) << message;
            }
        }
    }
    EXPECT_FALSE(watch.anyAccess()) << "a file named by a document was opened";
}

/// A server on the loopback interface that counts the connections made to it and closes each
/// one at once, so that a parser that connects fails rather than waits.
class LoopbackListener {
public:
    // The port is left at zero, which makes the system choose a free one; getsockname then reports
    // which, and the URL is built from it.
    LoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // Started last, when the socket is already listening. The thread works on this object's
        // members through the captured pointer, so the destructor has to join it before they go.
        acceptor_ = std::thread([this] {
            // The loop ends when accept fails, which the shutdown in the destructor brings about.
            // Zero is a valid descriptor, hence the comparison with >= 0.
            for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
                // Counted before the close, so a client that has seen its connection end is
                // already in the count.
                ++connections_;
                close(client);
            }
        });
    }
    ~LoopbackListener() {
        shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
        // The join comes before the close, so that the thread cannot call accept on a descriptor
        // number that has been closed and perhaps given out again. A thread still joinable at its
        // destruction would also end the program.
        acceptor_.join();
        close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    const std::string& url() const { return url_; }
    int connections() const { return connections_; }

private:
    int fd_;
    std::string url_;
    // Atomic because the acceptor thread increments it while the test thread reads it.
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// Offers the parser each kind of reference it might follow: external DTD, external entity, schema
// locations with and without a namespace, and XInclude. Whether a document is accepted does not
// matter here, only that no connection is made.
TEST_F(XercesHelperTest, NothingIsFetchedFromTheNetwork) {
    // With this grammar cached, the third document names a schema for a namespace already known
    // and the fourth one for an unknown namespace, so both paths are covered.
    loadGrammar(*parser, LIST_SCHEMA);
    LoopbackListener server;
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' ";
    const std::string documents[] = {
        "<!DOCTYPE a SYSTEM '" + server.url() + "/a.dtd'><a/>",
        "<!DOCTYPE a [<!ENTITY x SYSTEM '" + server.url() + "/x'>]><a>&x;</a>",
        "<list xmlns='urn:test:list' version='1'" + xsi + "xsi:schemaLocation='urn:test:list " + server.url() +
            "/list.xsd'/>",
        "<list xmlns='urn:test:other'" + xsi + "xsi:schemaLocation='urn:test:other " + server.url() + "/o.xsd'/>",
        "<list" + xsi + "xsi:noNamespaceSchemaLocation='" + server.url() + "/n.xsd'/>",
        "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" + server.url() + "/i.xml'/></a>",
    };
    for (const auto& document : documents) {
        for (bool validate : {false, true}) {
            try {
                // Some of these reads succeed and others are refused, depending on document and
                // mode. Other exception types are not caught and fail the test.
                read(document, validate);
            } catch (const InvalidXMLDocument&) {
            }
            parser->resetDocumentPool();
        }
    }
    EXPECT_EQ(server.connections(), 0) << "a document made the parser connect";
}

TEST_F(XercesHelperTest, NestingIsLimitedToAThousandLevels) {
    // Puts the inner text inside the given number of elements. An inner "<a/>" adds one more
    // level: nested(999, "<a/>") is 1000 deep and must be read, while nested(1000, "<a/>") is 1001
    // deep and must not.
    auto nested = [](int depth, const std::string& inner) {
        std::string document;
        for (int i = 0; i < depth; ++i) document += "<a>";
        document += inner;
        for (int i = 0; i < depth; ++i) document += "</a>";
        return document;
    };
    const DOMElement* element = read(nested(999, "<a/>"), false)->getDocumentElement();
    // The root is level 1, so 999 steps down lead to the element at level 1000.
    for (int i = 1; i < 1000; ++i) element = XercesHelper::getElement(*element, u"a");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getFirstChild(), nullptr);
    parser->resetDocumentPool();

    // Deep enough that reading it whole would take minutes.
    for (const std::string& document : {nested(1000, "<a/>"), nested(1001, "x"), nested(300000, "x")}) {
        EXPECT_THROW_MESSAGE(read(document, false), InvalidXMLDocument,
                             "XML error: the elements are nested deeper than 1000 levels");
        // Only the type is checked here, since no grammar is loaded and a validation error may be
        // reported before the depth limit is reached.
        EXPECT_THROW(read(document, true), InvalidXMLDocument);
    }
    // The parser reads on after the refusal.
    EXPECT_NE(read(nested(10, "x"), false), nullptr);
}

TEST_F(XercesHelperTest, AttributesPerElementAreLimitedToAThousand) {
    // Numbers the attributes from 0: element(3, "a") gives a0, a1 and a2. The value is a URI so
    // that the stem "xmlns:p" yields valid namespace declarations as well.
    auto element = [](int count, const std::string& attributeStem) {
        std::string document = "<a";
        for (int i = 0; i < count; ++i) document += " " + attributeStem + std::to_string(i) + "='urn:x'";
        return document + "/>";
    };
    const DOMElement* root = read(element(1000, "a"), false)->getDocumentElement();
    // Numbering starts at 0, so a999 is the thousandth attribute, the last one allowed.
    EXPECT_EQ(XercesHelper::getElementAttribute(*root, u"a999"), u"urn:x");
    parser->resetDocumentPool();

    // Namespace declarations count as attributes; the large cases would take minutes to read.
    for (const std::string& document : {element(1001, "a"), element(100000, "a"), element(100000, "xmlns:p")}) {
        EXPECT_THROW_MESSAGE(read(document, false), InvalidXMLDocument,
                             "XML error: an element has more than 1000 attributes");
    }
    EXPECT_NE(read(element(3, "a"), false), nullptr);
}

// Had the include been processed, its element would have been replaced by the file's text. An
// empty root text together with an include element still in place shows that it was left as
// ordinary markup.
TEST_F(XercesHelperTest, XIncludeIsNotProcessed) {
    DOMDocument* document = read(
        "<a xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='file:///etc/passwd' parse='text'/></a>",
        false);
    std::u16string text;
    ASSERT_TRUE(XercesHelper::getElementText(document->getDocumentElement(), text));
    EXPECT_EQ(text, u"");
    EXPECT_NE(XercesHelper::getElement(*document->getDocumentElement(), u"include"), nullptr);
}

TEST_F(XercesHelperTest, ValidatingReadUsesOnlyTheCachedGrammar) {
    loadGrammar(*parser, LIST_SCHEMA);
    qxtest::TempDir dir;
    // A schema on disk that would accept anything in either namespace, named by the document.
    const std::string lax = dir.file("lax.xsd");
    // An element declared without a type accepts any content and attributes. If the parser used
    // this file in place of the cached grammar, the invalid document naming it would pass.
    qxtest::writeFile(lax,
                      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:test:list'>"
                      "<xs:element name='list'/></xs:schema>");
    const std::string foreignSchema = dir.file("foreign.xsd");
    qxtest::writeFile(foreignSchema,
                      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:test:foreign'>"
                      "<xs:element name='list'/></xs:schema>");
    const std::string xsi = " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' ";
    // Begun after both schema files are written, so that only openings caused by the reads are
    // seen.
    FolderAccessWatch watch(dir.path());
    const struct {
        const char* name;
        std::string document;
        bool accepted;
    } cases[] = {
        {"valid", "<list xmlns='urn:test:list' version='2'><item>a</item><item/></list>", true},
        {"missing required attribute", "<list xmlns='urn:test:list'><item>a</item></list>", false},
        {"undeclared child", "<list xmlns='urn:test:list' version='2'><other/></list>", false},
        {"undeclared root in the namespace", "<item xmlns='urn:test:list'>a</item>", false},
        {"foreign namespace", "<list xmlns='urn:test:foreign' version='2'/>", false},
        {"no namespace", "<list version='2'/>", false},
        {"foreign namespace naming its schema",
         "<list xmlns='urn:test:foreign'" + xsi + "xsi:schemaLocation='urn:test:foreign file://" + foreignSchema +
             "'/>",
         false},
        {"invalid document naming a lax schema",
         "<list xmlns='urn:test:list'" + xsi + "xsi:schemaLocation='urn:test:list file://" + lax +
             "'><other/></list>",
         false},
        {"no namespace naming its schema",
         "<list" + xsi + "xsi:noNamespaceSchemaLocation='file://" + lax + "'/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            DOMDocument* document = read(c.document, true);
            // Counts both the item with text and the empty one, which shows that validation leaves
            // the content complete.
            EXPECT_EQ(XercesHelper::getElements(*document->getDocumentElement(), u"item").size(), 2u);
        } else {
            EXPECT_THROW(read(c.document, true), InvalidXMLDocument);
        }
        // Without validation every well-formed document reads.
        EXPECT_NE(read(c.document, false), nullptr);
        parser->resetDocumentPool();
    }
    EXPECT_FALSE(watch.anyAccess()) << "a schema named by a document was opened";
}

// The document would be valid under the list schema, but none is loaded here. A missing grammar
// has to count as an error, not as nothing to check.
TEST_F(XercesHelperTest, ValidatingReadWithoutAnyGrammarRefusesEverything) {
    EXPECT_THROW(read("<list xmlns='urn:test:list' version='2'/>", true), InvalidXMLDocument);
}

// Validation is off in both reads, so the namespace check is shown to work by itself. The second
// read reuses the adaptor, as a read starts from the beginning of its stream.
TEST_F(XercesHelperTest, ExpectedNamespaceIsEnforced) {
    bytes_ = bytesOf("<list xmlns='urn:test:other' version='2'/>");
    opc::ByteArrayInAdaptor in(bytes_);
    EXPECT_THROW_MESSAGE(XercesHelper::readDocumentFromStream(*parser, in, false, LIST_NS, u""), InvalidXMLDocument,
                         "XML error: the root element is not in the namespace urn:test:list");
    EXPECT_NE(XercesHelper::readDocumentFromStream(*parser, in, false, u"urn:test:other", u""), nullptr);
}

TEST_F(XercesHelperTest, BrokenSchemaRaisesInvalidXMLDocumentFromTheErrorHandler) {
    const std::string broken[] = {
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='a' type='xs:nosuch'/></xs:schema>",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element",
        "<!DOCTYPE xs:schema [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><xs:schema/>",
    };
    for (const auto& schema : broken) {
        SCOPED_TRACE(schema);
        try {
            loadGrammar(*parser, schema);
            ADD_FAILURE() << "the schema was accepted";
        } catch (const InvalidXMLDocument& e) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix and leaves the column open.
            EXPECT_EQ(std::string(e.what()).rfind("XML error at line 1, column ", 0), 0u) << e.what();
        }
    }
    // The parser is still usable after the handler threw through it.
    loadGrammar(*parser, LIST_SCHEMA);
    EXPECT_NE(read("<list xmlns='urn:test:list' version='1'/>", true), nullptr);
}

TEST_F(XercesHelperTest, MalformedDocumentsAreRefusedWithPosition) {
    const struct {
        const char* name;
        std::string document;
        const char* messageStart;
    } cases[] = {
        {"empty", "", "XML error"},
        {"not XML", "hello", "XML error at line 1"},
        {"unclosed", "<a>", "XML error at line 1"},
        {"mismatched tags", "<a>\n<b></a>", "XML error at line 2, column "},
        {"two roots", "<a/><b/>", "XML error at line 1"},
        {"undeclared prefix", "<p:a/>", "XML error at line 1"},
        {"invalid UTF-8", "<a>\xff\xfe</a>", "XML error"},
        {"control character reference", "<a>&#x1;</a>", "XML error at line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(c.document, false);
            ADD_FAILURE() << "the document was accepted";
        } catch (const InvalidXMLDocument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
        // A validating read may stop at an earlier, validation error.
        EXPECT_THROW(read(c.document, true), InvalidXMLDocument);
    }
}

TEST_F(XercesHelperTest, StreamFailureDuringReadPassesOnUnchanged) {
    // The data stops with two elements open, so the parser has to ask for more and meets the
    // exception. The stream's own message must come out, not one beginning with "XML error".
    ThrowingInputStream in("<a><b>");
    EXPECT_THROW_MESSAGE(XercesHelper::readDocumentFromStream(*parser, in, false, u"", u""), opc::Exception,
                         "disk gone");
}

TEST_F(XercesHelperTest, ReadStartsAtTheBeginningOfTheStream) {
    bytes_ = bytesOf("<a>x</a>");
    opc::ByteArrayInAdaptor in(bytes_);
    // Skips "<a>", leaving "x</a>", which is not well-formed alone. The read can succeed only if
    // it rewinds the stream first.
    std::uint8_t skip[3];
    in.read(skip, 3);
    DOMDocument* document = XercesHelper::readDocumentFromStream(*parser, in, false, u"", u"");
    std::u16string text;
    XercesHelper::getElementText(document->getDocumentElement(), text);
    EXPECT_EQ(text, u"x");
    // A second read of the same stream sees the whole document again.
    EXPECT_NE(XercesHelper::readDocumentFromStream(*parser, in, false, u"", u""), nullptr);
}

TEST_F(XercesHelperTest, WrittenDocumentReadsBackWithNamespacesAttributesAndText) {
    // Covers markup characters, a two-byte UTF-8 letter and a character that takes two UTF-16
    // units, so both escaping and encoding are tested.
    const std::u16string text = u"<&>\"' caf\u00e9 \U0001F600 tab\tline\nend";
    // A parser turns raw tabs and line breaks in an attribute value into spaces. The value can
    // come back unchanged only if the writer emits them as character references.
    const std::u16string attribute = u"a\"b'c<&>\t\n\r\u00e9";
    {
        // The document lives only in this block, so everything checked afterwards comes from the
        // written bytes.
        XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        document->setXmlStandalone(true);
        DOMElement* root = XercesHelper::appendElementNS(*document, LIST_NS, u"list");
        XercesHelper::setElementAttribute(*root, u"version", attribute);
        XercesHelper::setElementText(*XercesHelper::appendElementNS(*root, LIST_NS, u"item"), text);
        // The same local name in another namespace, to show that the writer keeps the two apart.
        XercesHelper::appendElementNS(*root, u"urn:test:other", u"item");
        XercesHelper::appendElementNS(*root, LIST_NS, u"empty");

        const std::string xml = write(*document);
        EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"", 0), 0u) << xml;
        bytes_ = bytesOf(xml);
    }
    loadGrammar(*parser, LIST_SCHEMA);
    opc::ByteArrayInAdaptor in(bytes_);
    // Read without validation, since the item from the other namespace and the element named empty
    // are not allowed by the loaded schema.
    DOMDocument* document = XercesHelper::readDocumentFromStream(*parser, in, false, u"", u"");
    const DOMElement* root = document->getDocumentElement();
    EXPECT_EQ(std::u16string(root->getNamespaceURI()), LIST_NS);
    EXPECT_EQ(XercesHelper::getElementAttribute(*root, u"version"), attribute);

    const auto items = XercesHelper::getElements(*root, u"item");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::u16string(items[0]->getNamespaceURI()), LIST_NS);
    EXPECT_EQ(std::u16string(items[1]->getNamespaceURI()), u"urn:test:other");
    // Inside this test the name hides the fixture's read method.
    std::u16string read;
    ASSERT_TRUE(XercesHelper::getElementText(items[0], read));
    EXPECT_EQ(read, text);
    ASSERT_TRUE(XercesHelper::getElementText(XercesHelper::getElement(*root, u"empty"), read));
    EXPECT_EQ(read, u"");
}

TEST_F(XercesHelperTest, CharactersXML10CannotCarryAreRefusedBeforeAnythingIsWritten) {
    // U+0000 would cut the value short in the DOM, so the setters refuse it; the writer
    // refuses the others.
    const std::string nulMessage = "XML error: the document holds the character U+0000, which XML 1.0 cannot carry";
    const struct {
        const char* name;
        std::u16string text;
        bool inAttribute;
        bool refusedBySetter;
    } cases[] = {
        {"NUL in text", std::u16string(u"a\0b", 3), false, true},
        {"NUL in attribute", std::u16string(u"a\0b", 3), true, true},
        {"NUL alone", std::u16string(1, u'\0'), false, true},
        {"control character in text", u"a\u0001b", false, false},
        {"control character in attribute", u"a\u001fb", true, false},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", false, false},
        {"lone low surrogate at end", std::u16string(u"a") + char16_t(0xDC00), true, false},
        {"noncharacter U+FFFE", u"a\uFFFE", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XercesHelper::DocumentPtr document = XercesHelper::createDocument();
        DOMElement* root = XercesHelper::appendElementNS(*document, LIST_NS, u"list");
        auto set = [&] {
            if (c.inAttribute) {
                XercesHelper::setElementAttribute(*root, u"version", c.text);
            } else {
                XercesHelper::setElementText(*root, c.text);
            }
        };
        if (c.refusedBySetter) {
            // The setter reports InvalidPartContent, while the writer below reports
            // InvalidXMLDocument. Nothing is left to write in this case, so the loop moves on.
            EXPECT_THROW_MESSAGE(set(), InvalidPartContent, nulMessage);
            continue;
        }
        set();
        opc::ByteArray out;
        opc::ByteArrayOutAdaptor adaptor(out);
        EXPECT_THROW(XercesHelper::writeDocumentToStream(*writer, *document, adaptor), InvalidXMLDocument);
        // Holds only if the whole document is checked before the first byte goes out; otherwise
        // the XML declaration would already be in the buffer.
        EXPECT_TRUE(out.empty());
    }
    // A comment or processing instruction made through the DOM is checked by the writer too.
    XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    DOMElement* root = XercesHelper::appendElementNS(*document, LIST_NS, u"list");
    // Made directly through the DOM, so the helper's setters have no chance to refuse it and only
    // the writer's check remains.
    root->appendChild(document->createComment(u"bell\u0007"));
    opc::ByteArray out;
    opc::ByteArrayOutAdaptor adaptor(out);
    EXPECT_THROW_MESSAGE(XercesHelper::writeDocumentToStream(*writer, *document, adaptor), InvalidXMLDocument,
                         "XML error: the document holds the character U+0007, which XML 1.0 cannot carry");
}

TEST_F(XercesHelperTest, StreamFailureDuringWritePassesOnUnchanged) {
    XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    XercesHelper::appendElementNS(*document, LIST_NS, u"list");
    ThrowingOutputStream out;
    EXPECT_THROW_MESSAGE(XercesHelper::writeDocumentToStream(*writer, *document, out), opc::Exception, "disk full");
}

// The expected "123" shows three rules at once: the 2 comes from another namespace, the x inside y
// is left out, and document order is kept.
TEST_F(XercesHelperTest, ElementLookupMatchesLocalNamesOfDirectChildrenInOrder) {
    DOMDocument* document = read(
        "<r xmlns='urn:a' xmlns:b='urn:b'><x>1</x><b:x>2</b:x><y><x>nested</x></y><x>3</x></r>", false);
    const DOMElement& root = *document->getDocumentElement();
    std::u16string text;
    ASSERT_TRUE(XercesHelper::getElementText(XercesHelper::getElement(root, u"x"), text));
    EXPECT_EQ(text, u"1");

    std::u16string all;
    for (const DOMElement* e : XercesHelper::getElements(root, u"x")) {
        XercesHelper::getElementText(e, text);
        all += text;
    }
    EXPECT_EQ(all, u"123");
    EXPECT_EQ(XercesHelper::getElement(root, u"missing"), nullptr);
    EXPECT_TRUE(XercesHelper::getElements(root, u"missing").empty());
    // The lookup compares local names, so a name with a prefix matches nothing.
    EXPECT_EQ(XercesHelper::getElement(root, u"b:x"), nullptr);
}

// Comments, processing instructions and child elements contribute nothing, but the text after them
// is still joined on, giving "onetwo<three>four".
TEST_F(XercesHelperTest, ElementTextConcatenatesTextAndCDataOnly) {
    DOMDocument* document =
        read("<r><a>one<!--c-->two<![CDATA[<three>]]><?pi x?><child>no</child>four</a><e/><f></f></r>", false);
    const DOMElement& root = *document->getDocumentElement();
    const struct {
        const char16_t* name;
        std::u16string text;
    } cases[] = {{u"a", u"onetwo<three>four"}, {u"e", u""}, {u"f", u""}};
    for (const auto& c : cases) {
        // Copies just the first character, which is enough as each name in the table has one
        // letter.
        SCOPED_TRACE(std::string(c.name, c.name + 1));
        // Filled beforehand to show that an empty element clears the string and does not leave the
        // old value.
        std::u16string text = u"stale";
        ASSERT_TRUE(XercesHelper::getElementText(XercesHelper::getElement(root, c.name), text));
        EXPECT_EQ(text, c.text);
    }
    // A null element returns false and leaves the string alone, so callers can tell a missing
    // element from an empty one.
    std::u16string text = u"kept";
    EXPECT_FALSE(XercesHelper::getElementText(nullptr, text));
    EXPECT_EQ(text, u"kept");
}

TEST_F(XercesHelperTest, SetElementTextReplacesAllChildren) {
    DOMDocument* document = read("<r><a>old<b/><![CDATA[x]]></a></r>", false);
    DOMElement* a = XercesHelper::getElement(*document->getDocumentElement(), u"a");
    XercesHelper::setElementText(*a, u"new");
    std::u16string text;
    XercesHelper::getElementText(a, text);
    EXPECT_EQ(text, u"new");
    EXPECT_EQ(a->getChildElementCount(), 0u);
    // Empty text must leave no child at all, not an empty text node.
    XercesHelper::setElementText(*a, u"");
    EXPECT_EQ(a->getFirstChild(), nullptr);
}

// The getter returns an empty string for an empty attribute and for a missing one alike, so only
// hasElementAttribute can tell them apart.
TEST_F(XercesHelperTest, AttributesAbsentArePresentEmptyAreDistinguished) {
    DOMDocument* document = read("<r a='1' e=''/>", false);
    DOMElement& root = *document->getDocumentElement();
    EXPECT_EQ(XercesHelper::getElementAttribute(root, u"a"), u"1");
    EXPECT_TRUE(XercesHelper::hasElementAttribute(root, u"e"));
    EXPECT_EQ(XercesHelper::getElementAttribute(root, u"e"), u"");
    EXPECT_FALSE(XercesHelper::hasElementAttribute(root, u"missing"));
    EXPECT_EQ(XercesHelper::getElementAttribute(root, u"missing"), u"");
    XercesHelper::setElementAttribute(root, u"a", u"2");
    EXPECT_EQ(XercesHelper::getElementAttribute(root, u"a"), u"2");
}

// Each call breaks a different DOM rule: a document has one root element, a name may not contain a
// space, and a name may not start with a digit.
TEST_F(XercesHelperTest, DOMErrorsBecomeInvalidXMLDocument) {
    XercesHelper::DocumentPtr document = XercesHelper::createDocument();
    DOMElement* root = XercesHelper::appendElementNS(*document, LIST_NS, u"list");
    EXPECT_THROW(XercesHelper::appendElementNS(*document, LIST_NS, u"second"), InvalidXMLDocument);
    EXPECT_THROW(XercesHelper::appendElementNS(*root, LIST_NS, u"bad name"), InvalidXMLDocument);
    EXPECT_THROW(XercesHelper::setElementAttribute(*root, u"1bad", u"x"), InvalidXMLDocument);
}

// The inner guard ends before the parser is created, so this fails if each guard shut the library
// down by itself. The outer guard is declared first and thus outlives the parser.
TEST(XercesGuardTest, GuardsAreCounted) {
    XercesGuard outer;
    { XercesGuard inner; }
    // The library is still initialised after the inner guard went.
    XercesHelper::ParserPtr parser = XercesHelper::createParser();
    opc::ByteArray bytes = bytesOf("<a/>");
    opc::ByteArrayInAdaptor in(bytes);
    EXPECT_NE(XercesHelper::readDocumentFromStream(*parser, in, false, u"", u""), nullptr);
}

// Each round ends with its only guard destroyed, so the second has to initialise the library anew.
// The parser is declared after the guard and is therefore gone before the shutdown.
TEST(XercesGuardTest, LibraryCanBeInitialisedAgainAfterTheLastGuard) {
    for (int round = 0; round < 2; ++round) {
        XercesGuard guard;
        XercesHelper::ParserPtr parser = XercesHelper::createParser();
        opc::ByteArray bytes = bytesOf("<a/>");
        opc::ByteArrayInAdaptor in(bytes);
        EXPECT_NE(XercesHelper::readDocumentFromStream(*parser, in, false, u"", u""), nullptr);
    }
}

}  // namespace
