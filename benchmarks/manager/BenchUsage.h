#pragma once

// Wall time and peak memory of the running process, printed in one line that manager.sh reads.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace qxbench {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

inline long peakKiB() {
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// "<seconds> <peak KiB> <count>", the figures of one run.
inline void report(const Stopwatch& watch, unsigned long long count) {
    std::printf("%.3f %ld %llu\n", watch.seconds(), peakKiB(), count);
}

}  // namespace qxbench
