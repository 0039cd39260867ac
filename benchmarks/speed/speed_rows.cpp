// The in-process rows of the speed table (benchmarks/speed/speed_table.py): each command does
// one side of one row, the library's or its yardstick's, in a process of its own, so that the
// process's peak memory is that side's alone.
//
//   speed_rows make-manifest <entries> <file>   a file-system manifest of that many entries
//   speed_rows manifest-load <file> <repeat>     FileSystemSerializer::load into a fresh tree
//   speed_rows xerces-parse <file> <repeat>      Xerces alone: DOM parse, validated against the
//                                                 manifest schema from the grammar cache
//   speed_rows aes-transform <MiB> <repeat>      AESEncryptionTransform read to its end
//   speed_rows aes-cryptopp <MiB> <repeat>       raw Crypto++ CFB_Mode<AES> over the same bytes
//   speed_rows reencode-transform <MiB> <repeat> UDEToUTF8Transform of ISO-8859-1 text, read to its end
//   speed_rows reencode-iconv <MiB> <repeat>     one iconv call over the same text
//
// Each timed command prints "<median seconds of the repeats> <peak KiB> <count>"; what it reads
// or makes before the first repeat is outside the time but inside the peak, alike for both sides.

#include "BenchUsage.h"
#include "Yardsticks.h"

#include <opc/InputStream.h>
#include <opc/StreamAdaptors.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/AESEncryptionTransform.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/FileSystemTree.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <qf/i18n/QxLocale.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <iconv.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::drain;
using bench::latin1Text;
using bench::MemorySource;

using opc::qxservices::FileSystemNode;
using opc::qxservices::FileSystemSerializer;
using opc::qxservices::FileSystemTree;

/// The median time of repeat runs of work, in seconds; after, if given, runs after each one, untimed.
double medianSeconds(int repeat, const std::function<void()>& work, const std::function<void()>& after = nullptr) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const qxbench::Stopwatch watch;
        work();
        times.push_back(watch.seconds());
        if (after) after();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(double seconds, unsigned long long count) {
    std::printf("%.6f %ld %llu\n", seconds, qxbench::peakKiB(), count);
}

opc::ByteArray readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return opc::ByteArray(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shaped like a real package: files three folders deep, one link in fifty, all with
// permissions and times, so that every attribute is written and read.
void makeManifest(std::size_t entries, const std::string& path) {
    FileSystemTree tree;
    const boost::posix_time::ptime time = boost::posix_time::time_from_string("2024-05-01 12:30:00");
    char name[96];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "/project%02zu/module%03zu/src/file%07zu.txt", i % 10, (i / 10) % 100, i);
        const std::u16string entry(name, name + std::strlen(name));
        if (i % 50 == 49) {
            tree.addNode(FileSystemNode::makeLink(entry, u"../../shared/target.txt",
                                                  static_cast<opc::Perms::Perms_tag>(0777), time));
        } else {
            tree.addNode(FileSystemNode::makeFile(entry, u"/fsroot" + entry, static_cast<opc::Perms::Perms_tag>(0644),
                                                  time + boost::posix_time::seconds(static_cast<long>(i))));
        }
    }
    opc::ByteArray bytes;
    {
        opc::ByteArrayOutAdaptor out(bytes);
        FileSystemSerializer().save(tree, out);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void manifestLoad(const std::string& path, int repeat) {
    const opc::ByteArray bytes = readFile(path);
    const FileSystemSerializer serializer;
    std::size_t entries = 0;
    auto tree = std::make_unique<FileSystemTree>();
    const double seconds = medianSeconds(
        repeat,
        [&] {
            opc::ByteArrayInAdaptor in(bytes);
            serializer.load(in, *tree);
        },
        [&] {
            entries = tree->getLeafNodes().size();
            tree = std::make_unique<FileSystemTree>();
        });
    report(seconds, entries);
}

/// Xerces on its own: one DOM parser, the manifest grammar cached, every parse validated.
class XercesParser {
public:
    XercesParser() {
        xercesc::XMLPlatformUtils::Initialize();
        parser_ = bench::createManifestParser(*xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS"), errors_);
    }
    ~XercesParser() {
        parser_->release();
        xercesc::XMLPlatformUtils::Terminate();
    }
    XercesParser(const XercesParser&) = delete;
    XercesParser& operator=(const XercesParser&) = delete;

    /// The number of entries of the parsed document, which stays with the parser until release.
    std::size_t parse(const opc::ByteArray& bytes) {
        errors_.count = 0;
        xercesc::MemBufInputSource source(bytes.data(), bytes.size(), u"manifest.xml", false);
        xercesc::Wrapper4InputSource input(&source, false);
        const xercesc::DOMDocument* document = parser_->parse(&input);
        if (document == nullptr || errors_.count != 0) throw std::runtime_error("Xerces refused the manifest");
        return document->getDocumentElement()->getChildElementCount();
    }
    void release() { parser_->resetDocumentPool(); }

private:
    bench::CountingErrorHandler errors_;
    xercesc::DOMLSParser* parser_ = nullptr;
};

void xercesParse(const std::string& path, int repeat) {
    const opc::ByteArray bytes = readFile(path);
    XercesParser parser;
    std::size_t entries = 0;
    const double seconds = medianSeconds(repeat, [&] { entries = parser.parse(bytes); }, [&] { parser.release(); });
    report(seconds, entries);
}

opc::ByteArray randomBytes(std::size_t size) {
    opc::ByteArray content(size);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(content.data() + i, &word, 8);
    }
    return content;
}

const opc::ByteArray aesKey(32, 0x42);
const opc::ByteArray aesIV(16, 0x24);

void aesTransform(std::size_t size, int repeat) {
    const opc::ByteArray content = randomBytes(size);
    const double seconds = medianSeconds(repeat, [&] {
        opc::qxservices::AESEncryptionTransform aes(std::make_unique<MemorySource>(content, u"application/octet-stream"),
                                                    aesKey, aesIV);
        if (drain(aes.getInputStream()) != content.size()) throw std::logic_error("AES output of the wrong length");
    });
    report(seconds, size);
}

// The output is allocated in each run, as the transform must.
void aesCryptopp(std::size_t size, int repeat) {
    const opc::ByteArray content = randomBytes(size);
    const double seconds = medianSeconds(repeat, [&] {
        opc::ByteArray out(content.size());
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(aesKey.data(), aesKey.size(), aesIV.data());
        cipher.ProcessData(out.data(), content.data(), content.size());
    });
    report(seconds, size);
}

void reencodeTransform(std::size_t size, int repeat) {
    const opc::ByteArray content = latin1Text(size);
    qf::i18n::QxLocale::global().setDefaultEncoding("ISO-8859-1");
    const double seconds = medianSeconds(repeat, [&] {
        opc::qxservices::UDEToUTF8Transform reencode(std::make_unique<MemorySource>(content, u"text/plain"));
        if (drain(reencode.getInputStream()) < content.size()) throw std::logic_error("re-encoded text too short");
    });
    report(seconds, size);
}

// The output is allocated in each run, at the most UTF-8 can take for Latin-1.
void reencodeIconv(std::size_t size, int repeat) {
    opc::ByteArray content = latin1Text(size);
    const double seconds = medianSeconds(repeat, [&] {
        iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
        if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
        std::string out(content.size() * 2, '\0');
        char* in = reinterpret_cast<char*>(content.data());
        std::size_t inLeft = content.size();
        char* outPointer = &out[0];
        std::size_t outLeft = out.size();
        const std::size_t result = iconv(cd, &in, &inLeft, &outPointer, &outLeft);
        iconv_close(cd);
        if (result == static_cast<std::size_t>(-1) || inLeft != 0) throw std::runtime_error("iconv failed");
    });
    report(seconds, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: speed_rows <command> <argument> <repeat or file>\n";
        return 2;
    }
    try {
        const std::string command = argv[1];
        const std::string argument = argv[2];
        if (command == "make-manifest") {
            makeManifest(std::stoul(argument), argv[3]);
            return 0;
        }
        const int repeat = std::max(1, std::stoi(argv[3]));
        const std::size_t bytes = command.compare(0, 8, "manifest") == 0 || command == "xerces-parse"
                                      ? 0
                                      : std::stoul(argument) * 1024 * 1024;
        if (command == "manifest-load") {
            manifestLoad(argument, repeat);
        } else if (command == "xerces-parse") {
            xercesParse(argument, repeat);
        } else if (command == "aes-transform") {
            aesTransform(bytes, repeat);
        } else if (command == "aes-cryptopp") {
            aesCryptopp(bytes, repeat);
        } else if (command == "reencode-transform") {
            reencodeTransform(bytes, repeat);
        } else if (command == "reencode-iconv") {
            reencodeIconv(bytes, repeat);
        } else {
            std::cerr << "unknown command " << command << "\n";
            return 2;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "speed_rows: " << error.what() << "\n";
        return 1;
    }
}
