// Loads and saves file-system manifests of growing size with FileSystemSerializer and sets
// the times beside yardsticks of Xerces alone: parsing and validating the same bytes against
// the same cached grammar; writing the parsed document; and building the same document
// through the DOM and writing it, which is the work a save does. Prints the ratios, and the peak
// memory of a load beside that of Xerces holding the parsed document alone; needs no tool to run.
//
//   manifest_bench [largest entry count, default 100000]

#include <opc/StreamAdaptors.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/FileSystemTree.h>

#include "Yardsticks.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using opc::qxservices::FileSystemNode;
using opc::qxservices::FileSystemSerializer;
using opc::qxservices::FileSystemTree;

// A tree shaped like a real package: files three folders deep, a few links, all with
// permissions and times, so that every attribute is written and read.
FileSystemTree makeTree(std::size_t entries) {
    FileSystemTree tree;
    const boost::posix_time::ptime time = boost::posix_time::time_from_string("2024-05-01 12:30:00");
    char path[96];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(path, sizeof path, "/project%02zu/module%03zu/src/file%07zu.txt", i % 10, (i / 10) % 100, i);
        const std::u16string name(path, path + std::strlen(path));
        if (i % 50 == 49) {
            tree.addNode(FileSystemNode::makeLink(name, u"../../shared/target.txt",
                                                  static_cast<opc::Perms::Perms_tag>(0777), time));
        } else {
            tree.addNode(FileSystemNode::makeFile(name, u"/fsroot" + name, static_cast<opc::Perms::Perms_tag>(0644),
                                                  time + boost::posix_time::seconds(static_cast<long>(i))));
        }
    }
    return tree;
}

// The best of several runs, in milliseconds: the least disturbed by the rest of the machine.
double bestMilliseconds(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// Xerces alone: one parser with the grammar cached, validating every parse against it.
class XercesYardstick {
public:
    XercesYardstick() : parser_(bench::createManifestParser(*implementation_, errors_)) {
        writer_ = implementation_->createLSSerializer();
    }
    ~XercesYardstick() {
        writer_->release();
        parser_->release();
    }
    XercesYardstick(const XercesYardstick&) = delete;
    XercesYardstick& operator=(const XercesYardstick&) = delete;

    // Parses and keeps the document, for measuring what it holds.
    const xercesc::DOMDocument* parseAndKeep(const opc::ByteArray& bytes) { return parseKept(bytes); }

    void parse(const opc::ByteArray& bytes) {
        errors_.count = 0;
        const xercesc::DOMDocument* document = parseKept(bytes);
        if (!document || errors_.count != 0) throw std::runtime_error("the yardstick refused the manifest");
        parser_->resetDocumentPool();
    }

    // Writes the parsed document back to memory, as many times as asked, and gives the time
    // of the fastest write in milliseconds.
    double bestWrite(const opc::ByteArray& bytes, int runs) {
        const xercesc::DOMDocument* document = parseKept(bytes);
        const double best = bestMilliseconds(runs, [&] {
            if (!writesToMemory(document)) throw std::runtime_error("the yardstick could not write");
        });
        parser_->resetDocumentPool();
        return best;
    }

    // Builds a document holding the entries through the plain DOM, as a save does, and writes
    // it, as many times as asked; gives the time of the fastest run in milliseconds.
    double bestBuildAndWrite(const opc::ByteArray& bytes, int runs) {
        using namespace xercesc;
        const DOMElement* parsedRoot = parseKept(bytes)->getDocumentElement();
        const std::u16string ns = parsedRoot->getNamespaceURI();
        std::vector<std::pair<std::u16string, std::u16string>> rootAttributes;
        for (const XMLCh* name : kRootAttributes) rootAttributes.emplace_back(name, parsedRoot->getAttribute(name));
        std::vector<std::array<std::u16string, 5>> rows;
        for (const DOMElement* e = parsedRoot->getFirstElementChild(); e; e = e->getNextElementSibling()) {
            rows.emplace_back();
            for (std::size_t i = 0; i < kEntryAttributes.size(); ++i)
                rows.back()[i] = e->getAttribute(kEntryAttributes[i]);
        }
        parser_->resetDocumentPool();

        return bestMilliseconds(runs, [&] {
            DOMDocument* document = implementation_->createDocument();
            document->setXmlStandalone(true);
            DOMElement* root = document->createElementNS(ns.c_str(), u"fileEntries");
            document->appendChild(root);
            for (const auto& attribute : rootAttributes)
                root->setAttributeNS(nullptr, attribute.first.c_str(), attribute.second.c_str());
            for (const auto& row : rows) {
                DOMElement* entry = document->createElementNS(ns.c_str(), u"fileEntry");
                root->appendChild(entry);
                for (std::size_t i = 0; i < row.size(); ++i) {
                    if (!row[i].empty()) entry->setAttributeNS(nullptr, kEntryAttributes[i], row[i].c_str());
                }
            }
            const bool written = writesToMemory(document);
            document->release();
            if (!written) throw std::runtime_error("the yardstick could not write");
        });
    }

private:
    // The document stays with the parser until its document pool is reset.
    xercesc::DOMDocument* parseKept(const opc::ByteArray& bytes) {
        xercesc::MemBufInputSource source(bytes.data(), bytes.size(), u"manifest.xml", false);
        xercesc::Wrapper4InputSource input(&source, false);
        return parser_->parse(&input);
    }

    // Whether the document was written, as UTF-8 to memory, and gave some bytes.
    bool writesToMemory(const xercesc::DOMDocument* document) {
        xercesc::MemBufFormatTarget target;
        xercesc::DOMLSOutput* output = implementation_->createLSOutput();
        output->setEncoding(u"UTF-8");
        output->setByteStream(&target);
        const bool written = writer_->write(document, output);
        output->release();
        return written && target.getLen() != 0;
    }

    static constexpr std::array<const XMLCh*, 3> kRootAttributes = {u"createdByPlatform", u"createdByEncoding",
                                                                     u"version"};
    static constexpr std::array<const XMLCh*, 5> kEntryAttributes = {u"name", u"content", u"type", u"permissions",
                                                                      u"date"};

    bench::CountingErrorHandler errors_;
    xercesc::DOMImplementation* implementation_ = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    xercesc::DOMLSParser* parser_ = nullptr;
    xercesc::DOMLSSerializer* writer_ = nullptr;
};

struct Figures {
    std::size_t entries;
    std::size_t bytes;
    double parse;  // Xerces alone, parsing and validating
    double write;  // Xerces alone, writing the parsed document
    double build;  // Xerces alone, building the same document through the DOM and writing it
    double load;
    double save;
};

Figures measure(std::size_t entries, const FileSystemSerializer& serializer, XercesYardstick& yardstick) {
    opc::ByteArray bytes;
    {
        opc::ByteArrayOutAdaptor out(bytes);
        serializer.save(makeTree(entries), out);
    }
    const int runs = entries >= 100000 ? 5 : 9;
    Figures figures{entries, bytes.size(), 0, 0, 0, 0, 0};
    figures.parse = bestMilliseconds(runs, [&] { yardstick.parse(bytes); });
    figures.write = yardstick.bestWrite(bytes, runs);
    figures.build = yardstick.bestBuildAndWrite(bytes, runs);
    // A fresh tree for every run, made and dropped outside the timed part.
    std::vector<std::unique_ptr<FileSystemTree>> trees;
    for (int i = 0; i < runs; ++i) trees.push_back(std::make_unique<FileSystemTree>());
    int run = 0;
    figures.load = bestMilliseconds(runs, [&] {
        opc::ByteArrayInAdaptor in(bytes);
        serializer.load(in, *trees[run++]);
    });
    const FileSystemTree& loaded = *trees.front();
    if (loaded.getLeafNodes().size() != entries) throw std::runtime_error("the load lost entries");
    figures.save = bestMilliseconds(runs, [&] {
        opc::ByteArray written;
        opc::ByteArrayOutAdaptor out(written);
        serializer.save(loaded, out);
        if (written != bytes) throw std::runtime_error("the save does not give the loaded document back");
    });
    return figures;
}

// The peak memory, in KiB, that work adds to this process: run in a child, beside a child that
// does nothing, so that what the parent already holds cancels out.
long peakKiBOf(const std::function<void()>& work) {
    const auto childPeak = [](const std::function<void()>& body) -> long {
        // Freed memory still resident in the parent would be reused unseen by the child.
        ::malloc_trim(0);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        struct rusage usage {};
        if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return usage.ru_maxrss;
    };
    const long idle = childPeak([] {});
    const long busy = childPeak(work);
    return idle < 0 || busy < 0 ? -1 : busy - idle;
}

struct Memory {
    long dom;   // Xerces alone holding the parsed document
    long load;  // a load: the document, then the tree beside it until the document goes
};

Memory measureMemory(std::size_t entries, const FileSystemSerializer& serializer, XercesYardstick& yardstick) {
    opc::ByteArray bytes;
    {
        opc::ByteArrayOutAdaptor out(bytes);
        serializer.save(makeTree(entries), out);
    }
    Memory memory{};
    memory.dom = peakKiBOf([&] {
        if (!yardstick.parseAndKeep(bytes)) ::_exit(1);
    });
    memory.load = peakKiBOf([&] {
        FileSystemTree tree;
        opc::ByteArrayInAdaptor in(bytes);
        serializer.load(in, tree);
    });
    return memory;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    try {
        const FileSystemSerializer serializer;  // keeps Xerces initialised for the yardstick too
        XercesYardstick yardstick;
        std::vector<Figures> all;
        for (std::size_t entries = std::max<std::size_t>(largest / 100, 1); entries <= largest; entries *= 10)
            all.push_back(measure(entries, serializer, yardstick));

        std::printf("%9s %10s | %12s %12s %12s | %9s %9s | %10s %10s %10s %12s\n", "entries", "bytes",
                    "xerces parse", "xerces write", "build+write", "load", "save", "load/parse", "save/write",
                    "save/b+w", "(l+s)/(p+w)");
        for (const Figures& f : all) {
            std::printf("%9zu %10zu | %9.1f ms %9.1f ms %9.1f ms | %6.1f ms %6.1f ms | %10.2f %10.2f %10.2f %12.2f\n",
                        f.entries, f.bytes, f.parse, f.write, f.build, f.load, f.save, f.load / f.parse,
                        f.save / f.write, f.save / f.build, (f.load + f.save) / (f.parse + f.write));
        }
        const Memory memory = measureMemory(largest, serializer, yardstick);
        std::printf("\npeak memory at %zu entries: Xerces's DOM alone %.1f MiB, load %.1f MiB: %.2fx (target <= 1.2x)\n",
                    largest, memory.dom / 1024.0, memory.load / 1024.0,
                    memory.dom > 0 ? static_cast<double>(memory.load) / memory.dom : 0.0);
        std::printf("\ngrowth for 10x the entries (linear is 10):\n");
        for (std::size_t i = 1; i < all.size(); ++i) {
            const Figures& a = all[i - 1];
            const Figures& b = all[i];
            std::printf("  %zu -> %zu: xerces parse %.1fx, load %.1fx, save %.1fx, load+save %.1fx\n", a.entries,
                        b.entries, b.parse / a.parse, b.load / a.load, b.save / a.save,
                        (b.load + b.save) / (a.load + a.save));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "manifest_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
