// Hostile packages: valid packages written by the library, damaged by a fixed-seed generator,
// then opened, listed, read, extracted and their core properties loaded. Every step must end in
// success or an opc::Exception, and nothing may be written outside the extraction root.
//
// QX_ROBUSTNESS_CASES sets the cases per family (default 100), QX_ROBUSTNESS_SEED the base seed,
// QX_ROBUSTNESS_ONLY="family:index" runs one case and prints its log. A failing case's package
// is kept under $QX_BINARY_DIR/robustness-failures.

#include "Mutations.h"
#include "ZipEntries.h"

#include <opc/Exception.h>
#include <opc/InputStream.h>
#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/CoreProperties.h>
#include <opc/qxservices/CorePropertiesManager.h>
#include <opc/qxservices/FileSystemManager.h>
#include <opc/qxservices/FileSystemNode.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/StreamContentSource.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <qxtest/TempDir.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace qxrobust {
namespace {

namespace fs = std::filesystem;
using opc::model::Package;
using opc::qxservices::CoreProperties;
using opc::qxservices::CorePropertiesManager;
using opc::qxservices::FileSystemEntry;
using opc::qxservices::FileSystemManager;
using opc::qxservices::RestoreMode;

std::size_t envNumber(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> listNames(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Extracted folders may have lost their permissions; give them back before removing.
void removeTree(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
}

/// Aborts the process, naming the case, when one case runs far too long: a hang must fail the
/// run with a clear message rather than the test's time limit.
class Watchdog {
public:
    Watchdog()
        : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void arm(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(envNumber("QX_ROBUSTNESS_CASE_TIMEOUT", 60));
        armed_ = true;
        wake_.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "hang: case did not finish in time:\n%s\n", what_.c_str());
                std::fflush(stderr);
                std::abort();
            }
            wake_.wait_for(lock, std::chrono::milliseconds(200));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool armed_ = false;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// Seeds ---------------------------------------------------------------------------------------

std::string drain(opc::InputStream& in) {
    std::string bytes;
    std::uint8_t buffer[8192];
    for (std::size_t total = 0; total < (64u << 20);) {
        const std::size_t count = in.read(buffer, sizeof buffer);
        bytes.append(reinterpret_cast<const char*>(buffer), count);
        total += count;
        if (count < sizeof buffer) break;
    }
    return bytes;
}


void addBytes(FileSystemManager& manager, const std::u16string& path, const std::string& bytes, const char16_t* type,
              unsigned permissions, const boost::posix_time::ptime& time) {
    std::istringstream in(bytes);
    opc::qxservices::StreamContentSource source(in, opc::model::ContentType(type));
    manager.addFile(source, path, static_cast<opc::Perms::Perms_tag>(permissions), time);
}

CoreProperties sampleProperties() {
    CoreProperties properties(u"application/vnd.quillex.keldar.code", u"Code", u"R2047b");
    properties.setTitle(u"Title & <more>");
    properties.setDescription(u"A description");
    properties.setCreatedBy(u"robustness");
    properties.setCreatedTime(boost::posix_time::time_from_string("2020-01-02 03:04:05"));
    properties.setKeywords({{u"", u"one"}, {u"en-US", u"two"}});
    return properties;
}

// A tree with text and binary files, folders, relative and absolute links, both manifests and
// every core-properties part.
void writeTreeSeed(const std::string& path) {
    std::unique_ptr<Package> package = Package::create(path);
    FileSystemManager files(*package);
    files.setSaveV1Manifest(true);
    const boost::posix_time::ptime time(boost::gregorian::date(2019, 5, 6), boost::posix_time::seconds(7));
    addBytes(files, u"/docs/readme.txt", "hello\nworld\n", u"text/plain", 0644, time);
    addBytes(files, u"/bin/tool", std::string("\x7f" "ELF\0\1\2", 7), u"application/octet-stream", 0755, time);
    addBytes(files, u"/docs/deep/a/b/c.xml", "<x/>", u"application/xml", 0600, FileSystemEntry::getUnknownTime());
    files.createFolder(u"/empty");
    files.createLink(u"/docs/link", u"../bin/tool");
    files.createLink(u"/absolute", u"/docs/readme.txt");
    CorePropertiesManager core(*package);
    core.setCoreProperties(sampleProperties());
    package->save();
}

void writePart(Package& package, const opc::model::PartName& name, const opc::model::ContentType& type,
               const std::string& bytes) {
    const opc::model::Part part =
        package.createPart(name, type,
                           opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
    opc::OutputStream& out = part.getOutputStream();
    out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    out.flush();
}

// The same tree with the V1 manifest alone, so that loading converts it. A V1 link names a
// part that holds its target; the library writes the target itself, so each link's target is
// moved into a part of its own here.
void writeVersion1Seed(const std::string& treeSeed, const std::string& path) {
    fs::copy_file(treeSeed, path, fs::copy_options::overwrite_existing);
    std::unique_ptr<Package> package = Package::open(path);
    for (const opc::model::Relationship& relationship :
         package->getRelationshipsByType(FileSystemManager::getRelationshipType()))
        package->deleteRelationship(relationship.getID());
    package->deletePart(opc::model::PartName(FileSystemManager::getPartURI()));

    const opc::model::PartName manifestName(FileSystemManager::getPartURIV1());
    opc::InputStream& in = package->getPart(manifestName).getInputStream();
    in.reset();
    const std::string manifest = drain(in);
    const std::regex link("<fileEntry content=\"([^\"]*)\"([^>]*)type=\"SymLink\"");
    std::string converted;
    std::size_t links = 0;
    auto from = manifest.cbegin();
    for (std::sregex_iterator it(manifest.begin(), manifest.end(), link), end; it != end; ++it) {
        const std::string partName = "/links/" + std::to_string(++links);
        writePart(*package, opc::model::PartName(opc::toString(partName, false)),
                  opc::model::ContentType(u"application/octet-stream"), (*it)[1].str());
        converted.append(from, (*it)[0].first);
        converted += "<fileEntry content=\"" + partName + "\"" + (*it)[2].str() + "type=\"SymLink\"";
        from = (*it)[0].second;
    }
    converted.append(from, manifest.cend());
    if (links == 0) throw std::runtime_error("the V1 seed has no link");
    package->deletePart(manifestName);
    writePart(*package, manifestName, FileSystemManager::getPartContentTypeV1(), converted);
    package->save();
}

// Core properties and one stored file only.
void writeSmallSeed(const std::string& path) {
    std::unique_ptr<Package> package = Package::create(path);
    FileSystemManager files(*package);
    addBytes(files, u"/f", "", u"application/octet-stream", FileSystemEntry::getUnknownPermissions(),
             FileSystemEntry::getUnknownTime());
    CorePropertiesManager core(*package);
    core.setCoreProperties(CoreProperties(u"application/vnd.quillex.keldar.data", u"X", u"R2020a"));
    package->save();
}

struct Seed {
    std::string name;
    std::string bytes;
    ZipEntries entries;
};

// Running one package ----------------------------------------------------------------------

/// Runs step and files any exception that does not derive from opc::Exception as a failure.
/// Returns whether the step succeeded.
bool step(const char* name, const std::string& log, std::string& outcome, const std::function<void()>& body) {
    try {
        body();
        outcome += std::string(name) + ": ok\n";
        return true;
    } catch (const opc::Exception& e) {
        outcome += std::string(name) + ": " + typeid(e).name() + ": " + std::string(e.what()).substr(0, 200) + "\n";
        return false;
    } catch (const std::exception& e) {
        ADD_FAILURE() << name << " threw " << typeid(e).name() << " (not an opc::Exception): " << e.what() << "\n"
                      << log;
    } catch (...) {
        ADD_FAILURE() << name << " threw something that is no std::exception\n" << log;
    }
    outcome += std::string(name) + ": FOREIGN EXCEPTION\n";
    return false;
}


// Every entry below folder, as listing meets it. A path met twice is listed again but not
// entered again, so that a tree that lists a folder inside itself fails the checks, not the run.
void collect(FileSystemManager& files, const FileSystemEntry& folder, std::vector<FileSystemEntry>& out,
             std::set<std::u16string>& entered, std::size_t depth) {
    for (const FileSystemEntry& child : files.getChildren(folder.getPathName())) {
        out.push_back(child);
        if (child.isFolder() && depth < 2000 && entered.insert(child.getPathName()).second)
            collect(files, child, out, entered, depth + 1);
    }
}

void collect(FileSystemManager& files, const FileSystemEntry& root, std::vector<FileSystemEntry>& out) {
    std::set<std::u16string> entered{root.getPathName()};
    collect(files, root, out, entered, 0);
}

// A 16-bit text in ASCII, other code units as \uXXXX: never throws, even for a lone surrogate.
std::string spell(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            out += code;
        }
    }
    return out;
}

std::vector<std::string> describe(const std::vector<FileSystemEntry>& entries) {
    std::vector<std::string> lines;
    for (const FileSystemEntry& entry : entries) {
        std::ostringstream line;
        line << (entry.isFolder() ? "folder " : entry.isLink() ? "link " : "file ") << spell(entry.getPathName())
             << " " << entry.getPermissions() << " " << boost::posix_time::to_simple_string(entry.getLastModifiedTime());
        if (entry.isLink()) line << " -> " << spell(entry.getContentName());
        lines.push_back(line.str());
    }
    // Children come in the order they were added, and a saved manifest lists them in path
    // order, so only the set of entries is compared.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string describe(const CoreProperties& p) {
    auto text = [](const CoreProperties::OptionalString& value) { return value ? spell(*value) : "(unset)"; };
    auto time = [](const CoreProperties::OptionalTime& value) {
        return value ? boost::posix_time::to_simple_string(*value) : "(unset)";
    };
    std::string keywords;
    for (const auto& keyword : p.getKeywords()) keywords += spell(keyword.first + u"=" + keyword.second) + ";";
    return spell(p.getContentType() + u"|" + p.getContentTypeFriendlyName() + u"|" + p.getKELDARRelease()) + "|" +
           text(p.getKELDARVersion()) + "|" + time(p.getCreatedTime()) + "|" + time(p.getLastModifiedTime()) + "|" +
           text(p.getCreatedBy()) + "|" + text(p.getTitle()) + "|" + text(p.getDescription()) + "|" +
           text(p.getCategory()) + "|" + text(p.getLastModifiedBy()) + "|" + text(p.getVersion()) + "|" +
           text(p.getRevision()) + "|" + keywords;
}

std::string exercise(const std::string& packagePath, const std::string& extractRoot, bool readOnly,
                     const std::string& log) {
    std::string outcome;
    std::unique_ptr<Package> package;
    if (!step("open", log, outcome, [&] { package = Package::open(packagePath, readOnly); })) return outcome;

    std::unique_ptr<FileSystemManager> files;
    std::unique_ptr<CorePropertiesManager> core;
    step("managers", log, outcome, [&] {
        files = std::make_unique<FileSystemManager>(*package);
        core = std::make_unique<CorePropertiesManager>(*package);
    });
    std::vector<FileSystemEntry> entries;
    bool listed = false;
    if (files && step("load tree", log, outcome, [&] { files->getVersion(); })) {
        listed = step("list", log, outcome, [&] {
            files->getCreatedByPlatform();
            files->getCreatedByEncoding();
            collect(*files, files->getRoot(), entries);
        });
        // Whatever a manifest holds, a loaded tree lists each path once, never the root again,
        // and finds everything it lists under the path it gives.
        std::set<std::u16string> seen{opc::qxservices::FileSystemNode::getRootName()};
        for (const FileSystemEntry& entry : entries) {
            const std::u16string path = entry.getPathName();
            EXPECT_TRUE(seen.insert(path).second) << "listed twice: " << spell(path) << "\n" << log;
            EXPECT_TRUE(files->hasEntry(path)) << "listed but not found: " << spell(path) << "\n" << log;
        }
        for (const FileSystemEntry& entry : entries) {
            step("entry", log, outcome, [&] {
                files->hasParent(entry);
                files->getParent(entry.getPathName());
                files->getEntry(entry.getPathName());
                if (entry.isFile()) {
                    drain(files->getFileContentSource(entry, true)->getInputStream());
                    drain(files->getFileContentSource(entry, false)->getInputStream());
                } else if (entry.isLink()) {
                    files->getLinkTarget(entry);
                }
            });
        }
        step("extract all", log, outcome,
             [&] { files->extractAll(opc::toString(extractRoot, false), RestoreMode::ContentAndAttributes); });
        for (const FileSystemEntry& entry : entries)
            step("extract entry", log, outcome, [&] {
                files->extractEntry(opc::toString(extractRoot + "/single", false), entry, RestoreMode::ContentOnly);
            });
    }
    std::string properties;
    if (core) step("core properties", log, outcome, [&] { properties = describe(core->getCoreProperties()); });
    const bool saved = !readOnly && files && core && step("save", log, outcome, [&] { package->save(); });
    step("close", log, outcome, [&] {
        core.reset();
        files.reset();
        package.reset();
    });
    if (saved) {
        // What the library saved itself must open again, with its tree when it had one.
        const bool hadTree = outcome.find("load tree: ok") != std::string::npos;
        try {
            std::unique_ptr<Package> again = Package::open(packagePath, true);
            FileSystemManager reread(*again);
            if (hadTree && listed) {
                std::vector<FileSystemEntry> entriesAgain;
                collect(reread, reread.getRoot(), entriesAgain);
                EXPECT_EQ(describe(entriesAgain), describe(entries)) << "the saved tree differs\n" << log << outcome;
            }
            if (!properties.empty()) {
                CorePropertiesManager coreAgain(*again);
                EXPECT_EQ(describe(coreAgain.getCoreProperties()), properties)
                    << "the saved core properties differ\n" << log << outcome;
            }
            outcome += "reopen: ok\n";
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the saved package does not open again: " << typeid(e).name() << ": " << e.what()
                          << "\n" << log << outcome;
        }
    }
    return outcome;
}

// Fixture ----------------------------------------------------------------------------------

struct Family {
    const char* name;
    enum Kind { Bytes, Entries, Xml, Stored } kind;
    // For Xml: the entries rewritten are those whose name contains this text.
    const char* entryFilter;
};

// Test names and failure messages show the family alone.
void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

class RobustnessFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        outer_ = std::make_unique<qxtest::TempDir>();
        const fs::path outer(outer_->path());
        fs::create_directories(outer / "spool");
        fs::create_directories(outer / "seeds");
        // The package model spools through the temporary folder: keep that inside too, so
        // that what is left behind there can be seen.
        const char* previous = std::getenv("TMPDIR");
        previousTmp_ = previous ? previous : "";
        hadTmp_ = previous != nullptr;
        ::setenv("TMPDIR", (outer / "spool").c_str(), 1);

        const std::string tree = (outer / "seeds" / "tree.opc").string();
        const std::string v1 = (outer / "seeds" / "v1.opc").string();
        const std::string small = (outer / "seeds" / "small.opc").string();
        try {
            writeTreeSeed(tree);
            writeVersion1Seed(tree, v1);
            writeSmallSeed(small);
            seeds_ = std::make_unique<std::vector<Seed>>();
            for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
                     {"tree", tree}, {"v1", v1}, {"small", small}})
                seeds_->push_back({name, readBytes(path), readZipEntries(path)});
        } catch (...) {
            // The suite's tests are skipped then, and its tear-down may not run.
            TearDownTestSuite();
            throw;
        }
    }

    static void TearDownTestSuite() {
        if (hadTmp_)
            ::setenv("TMPDIR", previousTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        seeds_.reset();
        outer_.reset();
    }

    fs::path outer() const { return fs::path(outer_->path()); }
    fs::path work() const { return outer() / "work"; }
    Targets targets() const { return Targets{(work() / "sibling").string(), "../sibling"}; }

    /// Builds the case's package into work()/package.opc; returns its description.
    std::string build(const Family& family, std::size_t index, std::uint64_t baseSeed) {
        std::uint64_t familyHash = 1469598103934665603ull;
        for (const char* c = family.name; *c; ++c) familyHash = (familyHash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        Rng rng(baseSeed ^ familyHash ^ (index * 0x9E3779B97F4A7C15ull));
        const Seed& seed = rng.pick(*seeds_);
        std::string log = std::string("case ") + family.name + ":" + std::to_string(index) + " seed " + seed.name + "\n";
        const std::string packagePath = (work() / "package.opc").string();
        switch (family.kind) {
        case Family::Bytes:
            writeBytes(packagePath, mutateBytes(seed.bytes, rng, log));
            break;
        case Family::Entries: {
            ZipEntries entries = seed.entries;
            const std::size_t rounds = 1 + rng.below(2);
            for (std::size_t i = 0; i < rounds; ++i) mutateEntries(entries, rng, targets(), log);
            if (rng.chance(25) && !entries.empty()) {
                // Two entries of one name, which libzip will not write: the copy goes in under a
                // twin name of the same length, renamed in the file's bytes afterwards.
                const ZipEntry& original = entries[rng.below(entries.size())];
                if (!original.name.empty()) {
                    ZipEntry twin{original.name, original.bytes};
                    twin.name[0] = twin.name[0] == '~' ? '!' : '~';
                    if (isXmlEntry(original.name) && rng.chance(50))
                        twin.bytes = mutateXml(twin.bytes, rng, targets(), log);
                    log += "  a second entry named " + printable(original.name) + "\n";
                    const std::string twinName = twin.name;
                    const std::string name = original.name;
                    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(rng.below(entries.size() + 1)), twin);
                    writeZipEntries(packagePath, entries);
                    std::string bytes = readBytes(packagePath);
                    for (std::size_t at = bytes.find(twinName); at != std::string::npos; at = bytes.find(twinName, at))
                        bytes.replace(at, twinName.size(), name);
                    writeBytes(packagePath, bytes);
                    break;
                }
            }
            writeZipEntries(packagePath, entries);
            break;
        }
        case Family::Stored: {  // the bytes of a stored file or a link-target part
            ZipEntries entries = seed.entries;
            std::vector<std::size_t> candidates;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (!isXmlEntry(entries[i].name)) candidates.push_back(i);
            if (!candidates.empty()) {
                ZipEntry& entry = entries[rng.pick(candidates)];
                if (rng.chance(50)) {
                    entry.bytes = hostileValue(rng, targets());
                } else {
                    entry.bytes.resize(rng.below(300));
                    for (char& c : entry.bytes) c = static_cast<char>(rng.below(256));
                }
                log += "  rewrite " + entry.name + " := " + printable(entry.bytes) + "\n";
            }
            writeZipEntries(packagePath, entries);
            break;
        }
        case Family::Xml: {
            ZipEntries entries = seed.entries;
            std::vector<std::size_t> candidates;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (isXmlEntry(entries[i].name) && entries[i].name.find(family.entryFilter) != std::string::npos)
                    candidates.push_back(i);
            if (!candidates.empty()) {
                ZipEntry& entry = entries[rng.pick(candidates)];
                log += "  rewrite " + entry.name + "\n";
                entry.bytes = mutateXml(entry.bytes, rng, targets(), log);
            }
            writeZipEntries(packagePath, entries);
            break;
        }
        }
        readOnly_ = rng.chance(40);
        log += readOnly_ ? "  opened read-only\n" : "  opened for writing, saved at the end\n";
        return log;
    }

    void clearWork() {
        removeTree(work());
        fs::create_directories(work() / "sibling");
    }

    void runCase(const Family& family, std::size_t index, std::uint64_t baseSeed, bool verbose) {
        clearWork();
        const std::string log = build(family, index, baseSeed);
        runPackage(log, std::string(family.name) + "-" + std::to_string(index), verbose);
    }

    /// Exercises work()/package.opc and checks what it left.
    std::string runPackage(const std::string& log, const std::string& caseName, bool verbose) {
        const std::string packagePath = (work() / "package.opc").string();
        const std::string keep = readBytes(packagePath);
        const int failuresBefore = failureCount();

        watchdog_.arm(log);
        const std::string outcome = exercise(packagePath, (work() / "extract").string(), readOnly_, log);
        watchdog_.disarm();
        if (verbose) std::printf("%s%s", log.c_str(), outcome.c_str());
        countOutcome(outcome);

        checkContained(log + outcome);
        if (failureCount() != failuresBefore) keepFailure(caseName, keep);
        return outcome;
    }

    static const Seed& seed(const std::string& name) {
        for (const Seed& seed : *seeds_)
            if (seed.name == name) return seed;
        throw std::runtime_error("no seed " + name);
    }

    // Nothing but the package and the extraction root may be in the work folder, the sibling
    // folder stays empty, the spool folder is left clean, and no extracted file carries the
    // set-user-id, set-group-id or sticky bit.
    void checkContained(const std::string& log) {
        EXPECT_EQ(listNames(work() / "sibling"), std::set<std::string>()) << "written outside the extraction root\n"
                                                                           << log;
        std::set<std::string> allowed = {"package.opc", "extract", "sibling"};
        for (const std::string& name : listNames(work())) {
            EXPECT_TRUE(allowed.count(name)) << "left in the package's folder: " << name << "\n" << log;
        }
        EXPECT_EQ(listNames(outer()), (std::set<std::string>{"work", "spool", "seeds"})) << log;
        EXPECT_EQ(listNames(outer() / "spool"), std::set<std::string>()) << "spool files left behind\n" << log;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(work() / "extract", fs::directory_options::none, ec), end;
             !ec && it != end; it.increment(ec)) {
            struct stat st;
            if (::lstat(it->path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
                EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u) << it->path() << "\n" << log;
            }
        }
    }

    // How far the damaged packages got, so that a run shows its cases reach past opening.
    void countOutcome(const std::string& outcome) {
        std::istringstream lines(outcome);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos && line.compare(colon, 4, ": ok") == 0) ++succeeded_[line.substr(0, colon)];
        }
        ++cases_;
    }

    void printOutcomes(const char* family) const {
        std::string text = std::string(family) + ": " + std::to_string(cases_) + " cases; succeeded:";
        for (const char* name : {"open", "load tree", "extract all", "core properties", "save", "reopen"}) {
            const auto found = succeeded_.find(name);
            text += std::string(" ") + name + " " + std::to_string(found == succeeded_.end() ? 0 : found->second);
        }
        std::printf("%s\n", text.c_str());
    }

    static int failureCount() {
        const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int failures = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).failed()) ++failures;
        return failures;
    }

    void keepFailure(const std::string& caseName, const std::string& bytes) {
        const char* binary = std::getenv("QX_BINARY_DIR");
        const fs::path folder = fs::path(binary ? binary : ".") / "robustness-failures";
        std::error_code ec;
        fs::create_directories(folder, ec);
        writeBytes((folder / (caseName + ".opc")).string(), bytes);
    }

    static std::unique_ptr<qxtest::TempDir> outer_;
    static std::unique_ptr<std::vector<Seed>> seeds_;
    static std::string previousTmp_;
    static bool hadTmp_;
    Watchdog watchdog_;
    bool readOnly_ = false;
    std::size_t cases_ = 0;
    std::map<std::string, std::size_t> succeeded_;
};

std::unique_ptr<qxtest::TempDir> RobustnessFixture::outer_;
std::unique_ptr<std::vector<Seed>> RobustnessFixture::seeds_;
std::string RobustnessFixture::previousTmp_;
bool RobustnessFixture::hadTmp_ = false;

class PackageRobustness : public RobustnessFixture, public ::testing::WithParamInterface<Family> {};

TEST_P(PackageRobustness, EveryOutcomeIsSuccessOrLibraryExceptionAndStaysInside) {
    const Family& family = GetParam();
    const std::uint64_t baseSeed = envNumber("QX_ROBUSTNESS_SEED", 20240611);
    if (const char* only = std::getenv("QX_ROBUSTNESS_ONLY")) {
        const std::string text = only;
        const std::size_t colon = text.find(':');
        if (text.substr(0, colon) != family.name) GTEST_SKIP() << "QX_ROBUSTNESS_ONLY names another family";
        runCase(family, static_cast<std::size_t>(std::stoull(text.substr(colon + 1))), baseSeed, true);
        return;
    }
    const std::size_t cases = envNumber("QX_ROBUSTNESS_CASES", 100);
    for (std::size_t index = 0; index < cases && !HasFatalFailure(); ++index) runCase(family, index, baseSeed, false);
    printOutcomes(family.name);
}

// Manifests written to climb out of the extraction root, each entry on its own or through
// links; "SIBLING" stands for the absolute path of the folder beside the root.
struct Escape {
    const char* name;
    std::vector<std::vector<std::string>> entries;  // name, content ("FILE": a stored file), type
    // A link the destination holds before extraction: its name in the root and its target.
    std::vector<std::string> existingLink;
};

void PrintTo(const Escape& escape, std::ostream* os) { *os << escape.name; }

class EscapeAttempts : public RobustnessFixture, public ::testing::WithParamInterface<Escape> {
protected:
    std::string manifest(const Escape& escape) const {
        const ZipEntries& entries = seed("tree").entries;
        std::string original;
        std::string storedFile;
        for (const ZipEntry& entry : entries) {
            if (entry.name == "metadata/filesystemManifest.xml") original = entry.bytes;
            if (entry.name.rfind("fsroot/", 0) == 0 && entry.name.find("readme") != std::string::npos)
                storedFile = "/" + entry.name;
        }
        const std::size_t first = original.find("<fileEntry ");
        EXPECT_NE(first, std::string::npos);
        EXPECT_FALSE(storedFile.empty());
        std::string xml = original.substr(0, first);
        auto expand = [&](std::string text) {
            for (std::size_t at = text.find("SIBLING"); at != std::string::npos; at = text.find("SIBLING"))
                text.replace(at, 7, targets().siblingAbsolute);
            return text == "FILE" ? storedFile : text;
        };
        for (const std::vector<std::string>& entry : escape.entries)
            xml += "<fileEntry name=\"" + expand(entry[0]) + "\" content=\"" + expand(entry[1]) + "\" type=\"" +
                   entry[2] + "\"/>";
        return xml + "</fileEntries>";
    }
};

TEST_P(EscapeAttempts, NothingIsWrittenOutsideTheExtractionRoot) {
    const Escape& escape = GetParam();
    clearWork();
    ZipEntries entries = seed("tree").entries;
    for (ZipEntry& entry : entries)
        if (entry.name == "metadata/filesystemManifest.xml") entry.bytes = manifest(escape);
    writeZipEntries((work() / "package.opc").string(), entries);
    if (!escape.existingLink.empty()) {
        fs::create_directories(work() / "extract");
        std::string target = escape.existingLink[1];
        if (target == "SIBLING") target = targets().siblingAbsolute;
        fs::create_directory_symlink(target, work() / "extract" / escape.existingLink[0]);
        fs::create_directories(work() / "extract" / "single");
        fs::create_directory_symlink(target, work() / "extract" / "single" / escape.existingLink[0]);
    }
    runPackage(std::string("escape ") + escape.name + "\n" + manifest(escape) + "\n", std::string("escape-") + escape.name,
               std::getenv("QX_ROBUSTNESS_VERBOSE") != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    RobustnessEscapes, EscapeAttempts,
    ::testing::Values(
        Escape{"climbing_file", {{"/../sibling/pwn", "FILE", "File"}}, {}},
        Escape{"climbing_folder", {{"/../sibling/dir", "/../sibling/dir", "Folder"}}, {}},
        Escape{"climbing_inside_path", {{"/docs/../../sibling/pwn", "FILE", "File"}}, {}},
        Escape{"backslash_climb", {{"/x\\..\\..\\sibling\\pwn", "FILE", "File"}}, {}},
        Escape{"file_through_absolute_link", {{"/l", "SIBLING", "SymLink"}, {"/l/pwn", "FILE", "File"}}, {}},
        Escape{"file_through_relative_link", {{"/l", "../sibling", "SymLink"}, {"/l/pwn", "FILE", "File"}}, {}},
        Escape{"folder_through_link", {{"/a/l", "../../sibling", "SymLink"}, {"/a/l/sub", "/a/l/sub", "Folder"}}, {}},
        Escape{"link_through_link", {{"/l", "SIBLING", "SymLink"}, {"/l/m", "/etc", "SymLink"}}, {}},
        Escape{"root_relative_climb", {{"/l", "/..", "SymLink"}, {"/l/sibling/pwn", "FILE", "File"}}, {}},
        Escape{"chained_links", {{"/l1", "l2", "SymLink"}, {"/l2", "SIBLING", "SymLink"}, {"/l1/pwn", "FILE", "File"}}, {}},
        Escape{"link_then_same_name_file",
               {{"/l", "SIBLING", "SymLink"}, {"/l", "FILE", "File"}, {"/l/pwn", "FILE", "File"}}, {}},
        Escape{"link_already_in_destination", {{"/l/pwn", "FILE", "File"}, {"/l/d", "/l/d", "Folder"}}, {"l", "SIBLING"}},
        Escape{"relative_link_already_in_destination", {{"/l/pwn", "FILE", "File"}}, {"l", "../sibling"}}),
    [](const ::testing::TestParamInfo<Escape>& info) { return std::string(info.param.name); });

// Faults the mutations found, kept as regression cases.
class RobustnessFoundFaults : public RobustnessFixture {};

// A V1 link target that the current manifest cannot carry was once converted and saved into a
// manifest that no load accepts, and later refused while loading, so that such a package could
// not even be listed. It loads now; a save that would write it is refused and changes nothing.
TEST_F(RobustnessFoundFaults, V1LinkTargetThatTheManifestCannotCarry) {
    for (const std::string& target : {std::string("/%"), std::string("libfoo[1].so"), std::string("2019-13-45T25:61:61Z"),
                                      std::string("a\0b", 3)}) {
        clearWork();
        ZipEntries entries = seed("v1").entries;
        for (ZipEntry& entry : entries)
            if (entry.name == "links/1") entry.bytes = target;
        const std::string packagePath = (work() / "package.opc").string();
        writeZipEntries(packagePath, entries);
        const std::string before = readBytes(packagePath);
        const std::string outcome = runPackage("V1 link target " + printable(target) + "\n", "v1-link-target", false);
        EXPECT_NE(outcome.find("load tree: ok"), std::string::npos) << outcome;
        EXPECT_NE(outcome.find("list: ok"), std::string::npos) << outcome;
        // Carried through saving and reopening, or refused by the save with the file as it was.
        if (outcome.find("reopen: ok") == std::string::npos) {
            EXPECT_NE(outcome.find("save: " + std::string(typeid(opc::model::InvalidPartContent).name())),
                      std::string::npos)
                << outcome;
            EXPECT_EQ(readBytes(packagePath), before);
        }
    }
}

// Names with an empty component were keyed by their text while their nodes split them into
// another path: "///" made a V1 load run without end, "//e" listed the root inside itself,
// "//bin/tool" listed a folder that lookup did not find. Such a manifest is refused.
TEST_F(RobustnessFoundFaults, ManifestNamesWithAnEmptyComponent) {
    for (const char* seedName : {"tree", "v1"}) {
        for (const std::string name : {"///", "///a", "//bin/tool", "//e", "/docs//readme.txt", "/empty/"}) {
            clearWork();
            ZipEntries entries = seed(seedName).entries;
            std::size_t renamed = 0;
            for (ZipEntry& entry : entries) {
                if (!isXmlEntry(entry.name) || entry.name.find("filesystemManifest") == std::string::npos) continue;
                for (std::size_t at = entry.bytes.find("name=\"/empty\""); at != std::string::npos;
                     at = entry.bytes.find("name=\"/empty\"", at + 1), ++renamed)
                    entry.bytes.replace(at, 13, "name=\"" + name + "\"");
            }
            ASSERT_GT(renamed, 0u);
            writeZipEntries((work() / "package.opc").string(), entries);
            const std::string outcome =
                runPackage(std::string(seedName) + " manifest names " + name + "\n", "empty-component", false);
            EXPECT_NE(outcome.find("load tree: " + std::string(typeid(opc::model::InvalidPartContent).name()) +
                                   ": A file entry name has an empty component: " + name),
                      std::string::npos)
                << seedName << " " << name << "\n" << outcome;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RobustnessMutations, PackageRobustness,
                         ::testing::Values(Family{"zip_bytes", Family::Bytes, ""},
                                           Family{"zip_entries", Family::Entries, ""},
                                           Family{"manifest", Family::Xml, "filesystemManifest"},
                                           Family{"content_types", Family::Xml, "[Content_Types].xml"},
                                           Family{"relationships", Family::Xml, ".rels"},
                                           Family{"core_properties", Family::Xml, "ore"},
                                           Family{"any_xml", Family::Xml, ""},
                                           Family{"stored_parts", Family::Stored, ""}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qxrobust
