// Runs one command and prints, after all the command printed, "<wall seconds> <peak KiB>" of
// it. The peak of a process starts from that of the process it was started from, so the
// speed table starts its commands from this small program rather than from the interpreter.
//
//   speed_measure <program> [arguments...]
//
// Exits with the command's status (126 when it cannot be started).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double now() {
    timespec time;
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: speed_measure <program> [arguments...]\n");
        return 2;
    }
    std::fflush(stdout);
    const double start = now();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("speed_measure: fork");
        return 126;
    }
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("speed_measure: exec");
        ::_exit(126);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("speed_measure: wait4");
        return 126;
    }
    const double seconds = now() - start;
    std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
