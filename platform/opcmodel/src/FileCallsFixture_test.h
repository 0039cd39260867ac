#pragma once

// File calls that tests put in place of the package's own, to fail a chosen call.

#include "PackageFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace opc {
namespace model {
namespace testing {

/// Puts calls in place of the package's file calls for as long as it lives.
class ScopedFileCalls {
public:
    explicit ScopedFileCalls(detail::FileCalls& calls) { detail::FileCalls::replace(&calls); }
    ~ScopedFileCalls() { detail::FileCalls::replace(nullptr); }
    ScopedFileCalls(const ScopedFileCalls&) = delete;
    ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;
};

/// Fails one kind of call with an error from its nth call on.
class FailingCalls : public detail::FileCalls {
public:
    enum class Call { Pread, Pwrite, FileSync, FolderSync, Rename };
    FailingCalls(Call call, int error, int nth) : call_(call), error_(error), nth_(nth) {}

    ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) override {
        return fails(Call::Pread) ? fail<ssize_t>() : FileCalls::pread(fd, buffer, count, offset);
    }
    ssize_t pwrite(int fd, const void* data, std::size_t count, off_t offset) override {
        if (!fails(Call::Pwrite)) return FileCalls::pwrite(fd, data, count, offset);
        failedOffset = offset;
        return fail<ssize_t>();
    }
    int fsync(int fd) override {
        struct stat st;
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        return fails(folder ? Call::FolderSync : Call::FileSync) ? fail<int>() : FileCalls::fsync(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        return fails(Call::Rename) ? fail<int>() : FileCalls::rename(from, to);
    }

    /// Calls of the kind that fails, so far: with nth past them all, how many a step makes.
    int calls() const { return seen_; }

    off_t failedOffset = -1;

private:
    bool fails(Call call) { return call == call_ && ++seen_ >= nth_; }
    template <typename T>
    T fail() const {
        errno = error_;
        return -1;
    }

    Call call_;
    int error_;
    int nth_;
    int seen_ = 0;
};

}  // namespace testing
}  // namespace model
}  // namespace opc
