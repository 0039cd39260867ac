// The package model against a yardstick of libzip alone doing the same ZIP work:
//   - writing a package of many parts (content types, relationships, deflated parts),
//   - reading every part of it back,
//   - opening a package of many (empty) parts and listing their names,
//   - the peak memory and time of adding one big part and saving, measured in a child process.
// Times are the best of --repeat runs; ratios are ours / yardstick.

#include <opc/Text.h>
#include <opc/model/Package.h>

#include <zip.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// Times the package model and plain libzip on the same jobs and prints one table row per
// measurement. In a normal run, main first starts this same executable twice as a child for the
// big part, then writes, reads and lists packages in its own process. The steps share two paths in
// one folder: the timed reads use the package left by the last timed write, and the listing uses a
// package saved over it. Both sides get the same generated bytes, and a failed check ends the
// process at once.
extern char** environ;

namespace {

using namespace opc::model;
using Clock = std::chrono::steady_clock;

// The defaults are repeated in the text that usage prints, so change the two together.
struct Options {
    int parts = 2000;
    int partKiB = 64;
    int listParts = 100000;
    long bigPartMiB = 2048;
    int repeat = 3;
    std::string folder;
};

// Stands in the yardstick archive for the content types that the package model writes by itself.
// The bin entry covers the data parts, whose type writeOurs passes explicitly.
const char CONTENT_TYPES[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/></Types>";
// The counterpart of the one relationship writeOurs creates, with the same type and target.
const char PACKAGE_RELS[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://example.com/bench\" Target=\"data/0.bin\"/></Relationships>";

/// Text-like content from a vocabulary of a few thousand words; it deflates to about half.
std::vector<std::uint8_t> sampleContent(std::size_t size, unsigned seed) {
    // Built once, on the first call, from a fixed seed, so every later call and every run of the
    // program draws from the same words.
    static const std::vector<std::string> vocabulary = [] {
        std::mt19937 random(12345);
        std::vector<std::string> words(5000);
        for (std::string& w : words) {
            // Gives 2 to 10 letters; with the space added below, an entry is 3 to 11 bytes long.
            w.resize(2 + random() % 9);
            for (char& c : w) c = static_cast<char>('a' + random() % 26);
            w += ' ';
        }
        return words;
    }();
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    // The loop can pass size by at most 10 bytes, when an 11-byte word is added with one byte
    // still to go, so the spare 16 keep the vector from reallocating.
    bytes.reserve(size + 16);
    while (bytes.size() < size) {
        const std::string& w = vocabulary[random() % vocabulary.size()];
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    // Cuts the last word so that the length is exact; the size check after the read timings
    // depends on it.
    bytes.resize(size);
    return bytes;
}

// For 7 this gives "data/7.bin", which serves as a ZIP entry name as it is. Part names need a
// leading slash, which the callers put in front.
std::string partPath(int i) { return "data/" + std::to_string(i) + ".bin"; }

// Returns the shortest wall time of the runs, which is the one least disturbed by other load. With
// repeat below 1 nothing would run and 1e30 would come back; main raises the option to at least 1.
double seconds(const std::function<void()>& run, int repeat) {
    double best = 1e30;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Unlike assert, this evaluates its argument in every build, so calls that do real work, such as
// zip_close, can stand inside it. It leaves through std::exit, which skips the clean-up at the end
// of main, so the packages stay on disk after a failure.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::cerr << "model_bench: " << what << "\n";
        std::exit(1);
    }
}

// ---- writing ---------------------------------------------------------------------------------

void writeOurs(const std::string& path, const std::vector<std::vector<std::uint8_t>>& contents) {
    std::unique_ptr<Package> package = Package::create(path);
    const StandardPartInfo info(CompressionType::Deflate, 0);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The part name is the ZIP path with a slash in front, such as "/data/0.bin" for the first
        // part, which is what the relationship target below refers to.
        Part part = package->createPart(PartName(u"/" + opc::toString(partPath(static_cast<int>(i)), false)),
                                        ContentType(u"application/octet-stream"), info);
        part.getOutputStream().write(contents[i].data(), contents[i].size());
    }
    package->createInternalRelationship(u"http://example.com/bench", URI(u"data/0.bin"), u"");
    package->save();
}

// Builds the archive in two stages: add only registers the entries, and zip_close then reads,
// deflates and writes them all. Most of the time therefore falls in zip_close.
void writeLibzip(const std::string& path, const std::vector<std::vector<std::uint8_t>>& contents) {
    int error = 0;
    // ZIP_TRUNCATE drops whatever an earlier repeat left at this path, so each run starts from an
    // empty archive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(archive != nullptr, "zip_open failed");
    auto add = [archive](const std::string& name, const void* data, std::size_t size) {
        // The last argument 0 leaves the buffer with the caller and libzip does not copy it, so
        // the data must stay alive and unchanged until zip_close returns. The constants and the
        // caller's contents do.
        zip_source_t* source = zip_source_buffer(archive, data, size, 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
        // Once zip_file_add succeeds the archive owns the source, so it is not freed here.
        check(index >= 0, "zip_file_add failed");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);  // zlib's default level, as the package writes
    };
    add("[Content_Types].xml", CONTENT_TYPES, std::strlen(CONTENT_TYPES));
    add("_rels/.rels", PACKAGE_RELS, std::strlen(PACKAGE_RELS));
    for (std::size_t i = 0; i < contents.size(); ++i) add(partPath(static_cast<int>(i)), contents[i].data(), contents[i].size());
    check(zip_close(archive) == 0, "zip_close failed");
    // The package model makes the file durable before it replaces the old one; so does this.
    FILE* f = std::fopen(path.c_str(), "rb");
    // zip_close has already closed its own handle, so the file is opened again just to have a
    // descriptor to sync.
    check(f && ::fsync(fileno(f)) == 0, "fsync failed");
    std::fclose(f);
}

// ---- reading ---------------------------------------------------------------------------------

std::uint64_t readOurs(const std::string& path) {
    std::unique_ptr<Package> package = Package::open(path, true);
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (const Part& part : package->getParts()) {
        opc::InputStream& in = part.getInputStream();
        // Zero ends the part, and so does a read shorter than the buffer, which saves one more
        // call. If a stream gave a short read before its end, the rest would go uncounted and the
        // size check in main would fail.
        while (std::size_t n = in.read(buffer.data(), buffer.size())) {
            total += n;
            if (n < buffer.size()) break;
        }
    }
    return total;
}

// Decompresses the data entries and returns their total size, which main compares with that of
// readOurs for the same file.
std::uint64_t readLibzip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    check(archive != nullptr, "zip_open failed");
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t total = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        // Leaves out the package's own bookkeeping entries, so that the total covers the data
        // parts alone.
        if (name == "[Content_Types].xml" || name.find("_rels/") != std::string::npos) continue;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        check(file != nullptr, "zip_fopen failed");
        // Declared outside the loop because its last value tells a normal end, 0, from a read
        // error, which is negative.
        zip_int64_t n;
        while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0) total += static_cast<std::uint64_t>(n);
        check(n == 0, "zip_fread failed");
        zip_fclose(file);
    }
    // Nothing was changed, so the archive is dropped without any attempt to write it.
    zip_discard(archive);
    return total;
}

// ---- listing ---------------------------------------------------------------------------------

std::size_t listOurs(const std::string& path) {
    // Adding up the name lengths forces every name to be produced and gives the caller a result to
    // check.
    std::unique_ptr<Package> package = Package::open(path, true);
    std::size_t length = 0;
    for (const Part& part : package->getParts()) length += part.getName().toString().size();
    return length;
}

std::size_t listLibzip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    check(archive != nullptr, "zip_open failed");
    // This sum also covers entries that are not parts, such as the content types, so it need not
    // equal the one from listOurs.
    std::size_t length = 0;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) length += std::strlen(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_discard(archive);
    return length;
}

// ---- one big part, in a child process --------------------------------------------------------

/// Streams size bytes of content to write in 1 MiB chunks.
void produce(std::uint64_t size, const std::function<void(const std::uint8_t*, std::size_t)>& write) {
    // The seed and size match those in ProducerState, so both sides deflate the same bytes. Change
    // them together.
    const std::vector<std::uint8_t> chunk = sampleContent(1024 * 1024, 7);
    for (std::uint64_t done = 0; done < size;) {
        // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB. A size of zero
        // never calls write.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        write(chunk.data(), n);
        done += n;
    }
}

// Runs in the child process. The content passes through in pieces of at most 1 MiB, so the caller
// never holds the whole part, and the peak shows what the package model itself keeps.
int bigPartOurs(const std::string& path, std::uint64_t size) {
    std::unique_ptr<Package> package = Package::create(path);
    Part part = package->createPart(PartName(u"/big.bin"), ContentType(u"application/octet-stream"),
                                    StandardPartInfo(CompressionType::Deflate, 0));
    opc::OutputStream& out = part.getOutputStream();
    produce(size, [&out](const std::uint8_t* data, std::size_t n) { out.write(data, n); });
    package->save();
    return 0;
}

// What producerCallback needs between calls: the total to deliver, how much has gone out, and the
// block that is repeated to fill it.
struct ProducerState {
    std::uint64_t size;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> chunk = sampleContent(1024 * 1024, 7);
};

// Lets libzip pull the content on demand during zip_close, where produce pushes it. The bytes are
// the same sequence: the chunk over and over, cut off at size.
zip_int64_t producerCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* state = static_cast<ProducerState*>(userdata);
    switch (command) {
    // Starts again from the first byte, so a source that is opened a second time delivers the same
    // content.
    case ZIP_SOURCE_OPEN: state->position = 0; return 0;
    case ZIP_SOURCE_READ: {
        // At the end size - position is 0, so the read returns 0, which libzip takes as the end of
        // the data.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, state->size - state->position));
        const std::size_t offset = static_cast<std::size_t>(state->position % state->chunk.size());
        // Stops at the end of the chunk so that memcpy stays inside it. With position 1048000 and
        // length 8192, only 576 bytes are left, and the next call starts at offset 0 again.
        n = std::min(n, state->chunk.size() - offset);
        std::memcpy(data, state->chunk.data() + offset, n);
        state->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        // Clears every valid flag first, so that the size is the only field marked as known.
        zip_stat_init(st);
        st->size = state->size;
        st->valid |= ZIP_STAT_SIZE;
        return 0;
    }
    case ZIP_SOURCE_ERROR: return 0;
    // There is nothing to free, because the state is a local of bigPartLibzip.
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list must end with -1. Seeking is not offered, so libzip has to read the source from
        // front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
    }
}

int bigPartLibzip(const std::string& path, std::uint64_t size) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(archive != nullptr, "zip_open failed");
    // Must outlive zip_close, since libzip keeps only the pointer and calls back through it while
    // writing.
    ProducerState state{size};
    zip_source_t* source = zip_source_function(archive, producerCallback, &state);
    const zip_int64_t index = zip_file_add(archive, "big.bin", source, 0);
    check(index >= 0, "zip_file_add failed");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);  // zlib's default level, as the package writes
    check(zip_close(archive) == 0, "zip_close failed");
    return 0;
}

struct ChildResult {
    double seconds;
    long peakKiB;
};

// Measures one side in its own process, because a process's peak memory never goes down again and
// the two sides would otherwise blur into each other. The time includes starting the child and
// generating its sample chunk, alike for both sides.
ChildResult runChild(const std::string& which, const std::string& path, long mib) {
    // Finds the running executable itself, whatever name or relative path it was started by.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string size = std::to_string(mib);
    // These five arguments are exactly the form main recognises as child mode. The pointers refer
    // to the strings above, which must live until the spawn, and the final nullptr ends the list.
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--child"),
                            const_cast<char*>(which.c_str()), const_cast<char*>(path.c_str()),
                            const_cast<char*>(size.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid;
    check(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0, "posix_spawn failed");
    int status = 0;
    struct rusage usage;
    // wait4 reports the usage of this one child, where getrusage would combine all children waited
    // for. A child that was killed or returned nonzero ends the benchmark, so no row is printed
    // from a failed run.
    check(wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "child failed");
    return ChildResult{std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss};
}

void printRow(const char* what, double ours, double yardstick, const char* target) {
    std::printf("%-44s %12.3f %12.3f %8.2fx   %s\n", what, ours, yardstick, ours / yardstick, target);
}

int usage() {
    std::puts(
        "model_bench [--parts N] [--part-kib K] [--list-parts N] [--big-part-mib M] [--repeat R] [--folder DIR]\n"
        "  --parts N         parts of the written and read package (2000)\n"
        "  --part-kib K      size of each of those parts in KiB (64)\n"
        "  --list-parts N    parts of the package that is opened and listed (100000)\n"
        "  --big-part-mib M  size of the one big part whose peak memory is measured (2048; 0 skips)\n"
        "  --repeat R        runs of each timing, the best counts (3)\n"
        "  --folder DIR      where the packages go (a fresh folder under the temporary folder)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the option loop, which does not know --child and would print the usage
    // text and return 0, making the child look successful.
    if (argc == 5 && std::string(argv[1]) == "--child") {
        // The product is 64 bits wide, so the default 2048 MiB becomes 2147483648 bytes without
        // overflow.
        const std::uint64_t size = std::strtoull(argv[4], nullptr, 10) * 1024 * 1024;
        try {
            return std::string(argv[2]) == "ours" ? bigPartOurs(argv[3], size) : bigPartLibzip(argv[3], size);
        } catch (const std::exception& e) {
            std::cerr << "model_bench: " << e.what() << "\n";
            return 1;
        }
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument with nothing after it, such as a bare
        // --repeat, also gets the usage text.
        if (arg == "--help" || i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--parts") options.parts = std::atoi(value);
        else if (arg == "--part-kib") options.partKiB = std::atoi(value);
        else if (arg == "--list-parts") options.listParts = std::atoi(value);
        else if (arg == "--big-part-mib") options.bigPartMiB = std::atol(value);
        else if (arg == "--repeat") options.repeat = std::max(1, std::atoi(value));
        else if (arg == "--folder") options.folder = value;
        else return usage();
    }
    if (options.folder.empty()) {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and afterwards it holds the name of the new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "model_bench.XXXXXX").string();
        check(::mkdtemp(&pattern[0]) != nullptr, "mkdtemp failed");
        options.folder = pattern;
    }
    const std::string ours = options.folder + "/ours.zip";
    const std::string yard = options.folder + "/libzip.zip";

    try {
        std::printf("%-44s %12s %12s %9s   %s\n", "", "ours", "libzip", "ratio", "target");
        // Comes before the sample contents are built, since a child's peak can start from that of
        // the process that spawned it, and this one is still small here.
        if (options.bigPartMiB > 0) {
            const ChildResult a = runChild("ours", ours, options.bigPartMiB);
            const ChildResult b = runChild("libzip", yard, options.bigPartMiB);
            const std::string label = "peak memory, " + std::to_string(options.bigPartMiB) + " MiB part (MiB)";
            // The peaks are in KiB, so dividing by 1024 gives the MiB that the label names.
            printRow(label.c_str(), a.peakKiB / 1024.0, b.peakKiB / 1024.0, "ours < 64 MiB");
            const std::string timeLabel = "time, " + std::to_string(options.bigPartMiB) + " MiB part (s)";
            // libzip deflates on one core; the package deflates the part's pieces on all of them.
            printRow(timeLabel.c_str(), a.seconds, b.seconds, "<= 0.20x");
            std::filesystem::remove(ours);
            std::filesystem::remove(yard);
        }

        std::vector<std::vector<std::uint8_t>> contents;
        // The index is the seed, so the parts differ from one another while both writers still get
        // the same ones. They are made here, outside the timings.
        for (int i = 0; i < options.parts; ++i) contents.push_back(sampleContent(options.partKiB * 1024u, i));
        const std::string shape = std::to_string(options.parts) + " x " + std::to_string(options.partKiB) + " KiB";
        const double writeOursTime = seconds([&] { writeOurs(ours, contents); }, options.repeat);
        const double writeYardTime = seconds([&] { writeLibzip(yard, contents); }, options.repeat);
        printRow(("write " + shape + " (s)").c_str(), writeOursTime, writeYardTime, "<= 1.15x");
        std::uint64_t a = 0, b = 0;
        const double readOursTime = seconds([&] { a = readOurs(ours); }, options.repeat);
        // Reads the package model's file, not libzip's, so both readers work on the same
        // compressed data.
        const double readYardTime = seconds([&] { b = readLibzip(ours); }, options.repeat);
        // Guards against a reader that looks fast because it skipped something. With the defaults
        // both totals must be 2000 x 65536 = 131072000 bytes.
        check(a == b && a == static_cast<std::uint64_t>(options.parts) * options.partKiB * 1024u, "read sizes differ");
        printRow(("read " + shape + " (s)").c_str(), readOursTime, readYardTime, "<= 1.15x");
        // Frees the sample data, about 125 MiB with the defaults, before the package of many parts
        // is built.
        contents.clear();

        {
            // Untimed preparation: nothing is written to the parts, so they stay empty and the
            // timings below are about names and entries. The block ends the package's life before
            // the file is opened again.
            std::unique_ptr<Package> package = Package::create(ours);
            const StandardPartInfo info(CompressionType::Deflate, 0);
            for (int i = 0; i < options.listParts; ++i) {
                package->createPart(PartName(u"/" + opc::toString(partPath(i), false)),
                                    ContentType(u"application/octet-stream"), info);
            }
            package->save();
        }
        std::size_t x = 0, y = 0;
        const double listOursTime = seconds([&] { x = listOurs(ours); }, options.repeat);
        const double listYardTime = seconds([&] { y = listLibzip(ours); }, options.repeat);
        // The two sums count different sets of names, so they are only checked for being nonzero.
        check(x > 0 && y > 0, "nothing listed");
        printRow(("open and list " + std::to_string(options.listParts) + " parts (s)").c_str(), listOursTime,
                 listYardTime, "<= 2x");
    } catch (const std::exception& e) {
        std::cerr << "model_bench: " << e.what() << "\n";
        return 1;
    }
    std::filesystem::remove_all(options.folder);
    return 0;
}
