// Throughput of the content transforms read to their end, side by side with what the same work
// costs without them, and the peak memory that each run adds over the content it starts from;
// then the UTF-8 check that text files get.
//
//   content_bench [--aes-mib=N] [--text-mib=N] [--repeat=N]
//
// Each yardstick allocates its output, as the transform does. Peak memory is the rise of the
// resident-set high-water mark during one run over the memory in use when the run starts (which
// already holds the caller's content); it needs a kernel that lets /proc/self/clear_refs reset
// the mark, and shows "n/a" otherwise. Fresh pages are costly on some virtual machines; running
// with GLIBC_TUNABLES=glibc.malloc.hugetlb=1 shows the figures with fewer page faults.

#include <opc/InputStream.h>
#include <opc/StreamAdaptors.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/AESEncryptionTransform.h>
#include <opc/qxservices/IContentSource.h>
#include <opc/qxservices/UDEToUTF8Transform.h>
#include <qf/i18n/QxLocale.h>
#include <qf/i18n/Utf8.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "Yardsticks.h"

namespace {

using Clock = std::chrono::steady_clock;
const double mib = 1024.0 * 1024.0;

using bench::drain;
using bench::MemorySource;

long readStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length);
        }
    }
    return -1;
}

/// Resets the high-water mark to the present resident set; false when the kernel refuses.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct Run {
    double seconds = 0;
    double peakMiB = -1;  // negative: unknown
};

/// The best time of repeat runs, and the largest memory rise among them.
Run measure(int repeat, const std::function<void()>& work) {
    Run best;
    best.seconds = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const long before = readStatusKiB("VmRSS:");
        const bool peakKnown = resetPeak() && before >= 0;
        const Clock::time_point start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best.seconds = std::min(best.seconds, seconds);
        if (peakKnown) {
            best.peakMiB = std::max(best.peakMiB, (readStatusKiB("VmHWM:") - before) / 1024.0);
        }
    }
    return best;
}

void printRow(const char* name, const Run& run, double contentMiB, const Run* yardstick) {
    std::printf("  %-40s %8.3f s %9.1f MiB/s", name, run.seconds, contentMiB / run.seconds);
    if (yardstick) {
        std::printf("   %5.2fx the yardstick's time", run.seconds / yardstick->seconds);
    }
    if (run.peakMiB >= 0) {
        std::printf("   peak +%.0f MiB (%.2fx content)", run.peakMiB, run.peakMiB / contentMiB);
    } else {
        std::printf("   peak n/a");
    }
    std::printf("\n");
}

void benchAES(std::size_t size, int repeat) {
    opc::ByteArray content(size);
    std::mt19937_64 random(1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(content.data() + i, &word, 8);
    }
    const opc::ByteArray key(32, 0x42);
    const opc::ByteArray iv(16, 0x24);
    const double contentMiB = size / mib;

    const Run raw = measure(repeat, [&] {
        opc::ByteArray out(content.size());
        CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), iv.data());
        cipher.ProcessData(out.data(), content.data(), content.size());
    });
    const Run transform = measure(repeat, [&] {
        opc::qxservices::AESEncryptionTransform aes(std::make_unique<MemorySource>(content, u"application/octet-stream"),
                                                    key, iv);
        if (drain(aes.getInputStream()) != content.size()) {
            throw std::logic_error("AES output of the wrong length");
        }
    });
    std::printf("AES-256-CFB encryption of %.0f MiB (best of %d)\n", contentMiB, repeat);
    printRow("CFB_Mode<AES>::Encryption::ProcessData", raw, contentMiB, nullptr);
    printRow("AESEncryptionTransform read to the end", transform, contentMiB, &raw);
    std::printf("  target: within 1.25x of the yardstick, peak within 4x the content\n\n");
}

void benchText(std::size_t size, int repeat) {
    opc::ByteArray content = bench::latin1Text(size);  // iconv takes its input as char*
    const double contentMiB = size / mib;

    const Run iconvRun = measure(repeat, [&] {
        iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv_open failed");
        }
        std::string out(content.size() * 2, '\0');
        char* in = reinterpret_cast<char*>(content.data());
        std::size_t inLeft = content.size();
        char* outPtr = &out[0];
        std::size_t outLeft = out.size();
        const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        iconv_close(cd);
        if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
            throw std::runtime_error("iconv failed");
        }
    });
    qf::i18n::QxLocale::global().setDefaultEncoding("ISO-8859-1");
    const Run transform = measure(repeat, [&] {
        opc::qxservices::UDEToUTF8Transform reencode(std::make_unique<MemorySource>(content, u"text/plain"));
        if (drain(reencode.getInputStream()) < content.size()) {
            throw std::logic_error("re-encoded text too short");
        }
    });
    qf::i18n::QxLocale::global().setDefaultEncoding("");
    std::printf("Re-encoding %.0f MiB of ISO-8859-1 text to UTF-8 (best of %d)\n", contentMiB, repeat);
    printRow("one iconv call", iconvRun, contentMiB, nullptr);
    printRow("UDEToUTF8Transform read to the end", transform, contentMiB, &iconvRun);
    std::printf("  target: within 1.2x of the yardstick, peak within 4x the content\n\n");
}

/// The well-formedness check that text files get on their way into a package, over the same
/// prose in UTF-8, whole and in pieces of a small file's size.
void benchUtf8Check(std::size_t size, int repeat) {
    const opc::ByteArray latin1 = bench::latin1Text(size);
    opc::ByteArray content;
    content.reserve(size * 2);
    for (const std::uint8_t byte : latin1) {
        if (byte < 0x80) {
            content.push_back(byte);
        } else {
            content.push_back(static_cast<std::uint8_t>(0xC0 | (byte >> 6)));
            content.push_back(static_cast<std::uint8_t>(0x80 | (byte & 0x3F)));
        }
    }
    const double contentMiB = content.size() / mib;
    const auto scanInPieces = [&](std::size_t piece) {
        for (std::size_t at = 0; at < content.size();) {
            std::size_t count = std::min(piece, content.size() - at);
            // Pieces end between letters, as files do.
            while (at + count < content.size() && (content[at + count] & 0xC0) == 0x80) --count;
            if (qf::i18n::scanUtf8(content.data() + at, count).whole != count) {
                throw std::logic_error("well-formed text judged ill-formed");
            }
            at += count;
        }
    };
    const Run whole = measure(repeat, [&] { scanInPieces(content.size()); });
    const Run pieces = measure(repeat, [&] { scanInPieces(4096); });
    std::printf("Checking %.0f MiB of UTF-8 prose, one letter in twenty beyond ASCII (best of %d)\n", contentMiB,
                repeat);
    printRow("scanUtf8 over the whole text", whole, contentMiB, nullptr);
    printRow("scanUtf8 in pieces of 4 KiB", pieces, contentMiB, nullptr);
    std::printf("\n");
}

/// Reads "--name=value" into value; false when arg is not that flag.
bool parseFlag(const std::string& arg, const std::string& name, std::size_t& value) {
    const std::string prefix = "--" + name + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    value = std::stoul(arg.substr(prefix.size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t aesMiB = 256;
    std::size_t textMiB = 64;
    std::size_t repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::printf("usage: %s [--aes-mib=N (256)] [--text-mib=N (64)] [--repeat=N (3)]\n", argv[0]);
            return 0;
        }
        if (!parseFlag(arg, "aes-mib", aesMiB) && !parseFlag(arg, "text-mib", textMiB) &&
            !parseFlag(arg, "repeat", repeat)) {
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    repeat = std::max<std::size_t>(repeat, 1);
    try {
        benchAES(aesMiB * 1024 * 1024, static_cast<int>(repeat));
        benchText(textMiB * 1024 * 1024, static_cast<int>(repeat));
        benchUtf8Check(textMiB * 1024 * 1024, static_cast<int>(repeat));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "content_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
