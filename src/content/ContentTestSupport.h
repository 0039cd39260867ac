#pragma once

// Helpers shared by the content tests.

#include <opc/FileSystemOps.h>
#include <opc/InputStream.h>
#include <opc/StreamAdaptors.h>
#include <opc/Text.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/IContentSource.h>

#include <gtest/gtest.h>
#include <qxtest/Expect.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace qxcontent_test {

inline opc::ByteArray bytes(const std::string& text) { return opc::ByteArray(text.begin(), text.end()); }

inline std::string text(const opc::ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline opc::ByteArray fromHex(const std::string& hex) {
    opc::ByteArray out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

/// Content held in memory, with counts of the calls that the transforms make.
class MemorySource : public opc::qxservices::IContentSource {
public:
    MemorySource(const opc::ByteArray& content, const std::u16string& contentType)
        : content_(content), contentType_(contentType), stream_(content_) {}

    opc::model::ContentType getContentType() override {
        ++contentTypeCalls;
        return contentType_;
    }
    opc::InputStream& getInputStream() override {
        ++streamCalls;
        return stream_;
    }

    int contentTypeCalls = 0;
    int streamCalls = 0;

private:
    opc::ByteArray content_;
    opc::model::ContentType contentType_;
    opc::ByteArrayInAdaptor stream_;
};

inline std::unique_ptr<MemorySource> memorySource(const opc::ByteArray& content,
                                                  const std::u16string& contentType = u"text/plain") {
    return std::make_unique<MemorySource>(content, contentType);
}

/// Reads in large requests until the stream reports its end.
inline opc::ByteArray readAll(opc::InputStream& in) {
    opc::ByteArray out;
    std::uint8_t chunk[65536];
    for (int guard = 0; !in.eof() && guard < 1000000; ++guard) {
        const std::size_t n = in.read(chunk, sizeof chunk);
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

/// Reads until the end in requests of random sizes, 0- and 1-byte reads among them.
inline opc::ByteArray readRandomly(opc::InputStream& in, std::mt19937& random) {
    opc::ByteArray out;
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<std::size_t> small(2, 64);
    std::uniform_int_distribution<std::size_t> large(65, 70000);
    opc::ByteArray chunk;
    for (int guard = 0; !in.eof() && guard < 10000000; ++guard) {
        std::size_t count = 0;
        switch (kind(random)) {
            case 0: count = 0; break;
            case 1: count = 1; break;
            case 2:
            case 3: count = small(random); break;
            default: count = large(random); break;
        }
        chunk.resize(std::max<std::size_t>(count, 1));
        const std::size_t n = in.read(chunk.data(), count);
        EXPECT_LE(n, count);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(n, count)));
    }
    return out;
}

/// A fixed random engine whose seed the test prints.
inline std::mt19937 seededRandom(unsigned seed) {
    std::cout << "[ seed     ] " << seed << std::endl;
    return std::mt19937(seed);
}

/// Swaps std::cout's buffer for a string while it lives.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* old_;
};

struct LocalOpsHolder {
    opc::LocalFileSystemOps local;
};

/// The local file system, but with extensions that keep their dot (".txt" for notes.txt).
class DotExtensionOps : private LocalOpsHolder, public opc::ForwardingFileSystemOps {
public:
    DotExtensionOps() : opc::ForwardingFileSystemOps(local) {}
    std::u16string getExtension(const std::u16string& path) override {
        const std::size_t slash = path.find_last_of(u'/');
        const std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
        const std::size_t dot = path.find_last_of(u'.');
        if (dot == std::u16string::npos || dot <= nameStart) {
            return std::u16string();
        }
        return path.substr(dot);
    }
};

}  // namespace qxcontent_test
