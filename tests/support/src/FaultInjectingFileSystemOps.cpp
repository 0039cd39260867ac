/*
 * Puts a test layer in front of another file system that records calls and fails chosen ones.
 * Overrides first go through enter(), which logs the call, raises its count and looks for a
 * matching fault; on a match, those that take an error code return a failure value without
 * touching the target. Streams opened by the target can also be wrapped so that they break after a
 * number of bytes. These settings are read when a stream is created, so they must be made
 * beforehand.
 */
#include <qxtest/FaultInjectingFileSystemOps.h>

#include <opc/ErrorReportingStreamBuf.h>
#include <opc/Text.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <streambuf>

namespace qxtest {
namespace {

using boost::system::error_code;
using Call = FaultInjectingFileSystemOps::Call;

// Forwards to another stream until its byte budget is spent, then fails every write with
// the chosen error.
class BudgetBuf : public opc::ErrorReportingStreamBuf {
public:
    BudgetBuf(boost::shared_ptr<std::ostream> inner, std::size_t budget, error_code error)
        : inner_(std::move(inner)), left_(budget), injected_(error) {}

protected:
    // Single characters go through xsputn() too, so they are charged to the same budget. An eof
    // argument carries no character and succeeds without writing.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        // Writes the part that still fits and returns the short count, which makes the ostream set
        // badbit. With a budget of 5, "abc" leaves 2; "defg" then passes on "de" and returns 2 of
        // 4.
        const auto n = static_cast<std::streamsize>(std::min<std::size_t>(left_, static_cast<std::size_t>(count)));
        inner_->write(data, n);
        if (!*inner_) return failInner();
        left_ -= static_cast<std::size_t>(n);
        // With a zero error code the write still comes up short, but no injected error is set on
        // the buffer.
        if (n < count && injected_) setError(injected_);
        return n;
    }
    int sync() override { return inner_->flush() ? 0 : (failInner(), -1); }

private:
    std::streamsize failInner() {
        setError(opc::ErrorReportingStreamBuf::errorOf(*inner_));
        return 0;
    }

    boost::shared_ptr<std::ostream> inner_;
    std::size_t left_;
    error_code injected_;
};

// Reads another stream until its byte budget is spent; reading on then fails as a read
// error does (the istream turns the exception into badbit), unless the data ends first.
class FailingReadBuf : public std::streambuf {
public:
    FailingReadBuf(boost::shared_ptr<std::istream> inner, std::size_t budget)
        : inner_(std::move(inner)), left_(budget) {}

protected:
    // Refills the buffer once its bytes are used up. Code that reads this buffer directly, without
    // an istream, receives the exceptions itself.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (left_ == 0) {
            // A spent budget is a failure only if there is more to read, and peek() finds that out
            // without consuming anything. With a budget of 4, a 4 byte file ends normally and a 5
            // byte file throws.
            if (traits_type::eq_int_type(inner_->peek(), traits_type::eof()) && !inner_->bad())
                return traits_type::eof();
            throw std::runtime_error("injected read failure");
        }
        // Asks for no more than the rest of the budget. Bytes are charged when fetched here, not
        // when the reader takes them, so reading them again after a seek costs budget a second
        // time.
        inner_->read(buffer_, static_cast<std::streamsize>(std::min(sizeof buffer_, left_)));
        const auto n = static_cast<std::size_t>(inner_->gcount());
        if (inner_->bad()) throw std::runtime_error("read failure");
        left_ -= n;
        setg(buffer_, buffer_, buffer_ + n);
        return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The inner stream is ahead of the reader by the unread bytes. With 10 fetched and 3
        // taken, an offset of 0 from the current position becomes -7, which lands on 3.
        if (dir == std::ios_base::cur) offset -= egptr() - gptr();
        setg(buffer_, buffer_, buffer_);
        // A short read at the end of the data leaves failbit set, and seekg() does nothing while
        // it is set.
        inner_->clear();
        inner_->seekg(offset, dir);
        return inner_->fail() ? pos_type(off_type(-1)) : pos_type(inner_->tellg());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    boost::shared_ptr<std::istream> inner_;
    std::size_t left_;
    char buffer_[4096];
};

// Holds the buffer in a base class listed before std::istream, so that it is built before the
// istream takes its address. A member of the stream itself would be built too late.
struct FailingReadBufHolder {
    FailingReadBufHolder(boost::shared_ptr<std::istream> inner, std::size_t budget) : buf(std::move(inner), budget) {}
    FailingReadBuf buf;
};

class FailingReadStream : private FailingReadBufHolder, public std::istream {
public:
    FailingReadStream(boost::shared_ptr<std::istream> inner, std::size_t budget)
        : FailingReadBufHolder(std::move(inner), budget), std::istream(&buf) {}
};

// Same arrangement for output: the buffer exists before std::ostream receives its address and is
// destroyed after it.
struct BudgetBufHolder {
    BudgetBufHolder(boost::shared_ptr<std::ostream> inner, std::size_t budget, error_code error)
        : buf(std::move(inner), budget, error) {}
    BudgetBuf buf;
};

class BudgetStream : private BudgetBufHolder, public std::ostream {
public:
    BudgetStream(boost::shared_ptr<std::ostream> inner, std::size_t budget, error_code error)
        : BudgetBufHolder(std::move(inner), budget, error), std::ostream(&buf) {}
};

}  // namespace

FaultInjectingFileSystemOps::FaultInjectingFileSystemOps(opc::FileSystemOps& target)
    : opc::ForwardingFileSystemOps(target) {}

FaultInjectingFileSystemOps::~FaultInjectingFileSystemOps() = default;

// Fails one call, counted from 1. The number is compared with the running count in counts_, so
// earlier calls count too: with 3 calls already made, nth = 2 no longer matches.
void FaultInjectingFileSystemOps::failNth(Call call, std::size_t nth, error_code ec) {
    if (!ec) throw std::invalid_argument("an injected fault needs a non-zero error code");
    // A stored 0 means that the fault hits whatever the count, as failAll() uses it, so a 0 from
    // the caller becomes 1.
    if (nth == 0) nth = 1;
    faults_.emplace(call, Fault{nth, ec});
}

void FaultInjectingFileSystemOps::failAll(Call call, error_code ec) {
    if (!ec) throw std::invalid_argument("an injected fault needs a non-zero error code");
    faults_.emplace(call, Fault{0, ec});
}

// Affects output streams created from now on; those already open keep what they were built with.
// Each new stream starts with the full budget. Unlike the call faults, a zero ec is accepted.
void FaultInjectingFileSystemOps::breakOutputStreamsAfter(std::size_t bytes, error_code ec) {
    breakOutputStreams_ = true;
    breakOutputAfter_ = bytes;
    breakOutputError_ = ec;
}

void FaultInjectingFileSystemOps::breakInputStreamsAfter(std::size_t bytes) {
    breakInputStreams_ = true;
    breakInputAfter_ = bytes;
}

std::vector<FaultInjectingFileSystemOps::Record> FaultInjectingFileSystemOps::calls(Call call) const {
    std::vector<Record> result;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(result),
                 [call](const Record& r) { return r.call == call; });
    return result;
}

// A kind that was not called has no entry in counts_ and gives 0.
std::size_t FaultInjectingFileSystemOps::count(Call call) const {
    const auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
}

// Gives one line per recorded call, such as "createSymlink target /d/link". An empty second
// argument is left out together with its space.
std::vector<std::string> FaultInjectingFileSystemOps::callLines() const {
    std::vector<std::string> lines;
    for (const Record& r : calls_) {
        std::string line = std::string(name(r.call)) + " " + opc::toUDEString(r.path);
        if (!r.second.empty()) line += " " + opc::toUDEString(r.second);
        lines.push_back(line);
    }
    return lines;
}

// Tests compare these names literally through callLines(), so changing one breaks them. A value
// outside the enumerators gives "?".
const char* FaultInjectingFileSystemOps::name(Call call) {
    switch (call) {
        case Call::CreateInputStream: return "createInputStream";
        case Call::CreateOutputStream: return "createOutputStream";
        case Call::GetExtension: return "getExtension";
        case Call::GetPermissions: return "getPermissions";
        case Call::GetLastModifiedTime: return "getLastModifiedTime";
        case Call::SetPermissions: return "setPermissions";
        case Call::SetLastModifiedTime: return "setLastModifiedTime";
        case Call::Exists: return "exists";
        case Call::IsFolder: return "isFolder";
        case Call::CreateFolder: return "createFolder";
        case Call::CreateFolders: return "createFolders";
        case Call::CreateSymlink: return "createSymlink";
        case Call::AppendPath: return "appendPath";
        case Call::GetParentPath: return "getParentPath";
    }
    return "?";
}

// Returns true with ec set if the caller must fail; otherwise ec is left as it was. The call is
// logged before the faults are looked at, so failed calls are recorded too and use up a number:
// after call 2 fails, the next is call 3.
bool FaultInjectingFileSystemOps::enter(Call call, const std::u16string& path, const std::u16string& second,
                                        error_code& ec) {
    calls_.push_back(Record{call, path, second});
    const std::size_t n = ++counts_[call];
    const auto range = faults_.equal_range(call);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.nth == 0 || it->second.nth == n) {
            ec = it->second.ec;
            return true;
        }
    }
    return false;
}

// An injected fault gives a null stream without opening anything. A null from the target is
// returned as it is, since there is nothing to wrap.
boost::shared_ptr<std::istream> FaultInjectingFileSystemOps::createInputStream(const std::u16string& path,
                                                                               unsigned int mode, error_code& ec) {
    if (enter(Call::CreateInputStream, path, {}, ec)) return {};
    boost::shared_ptr<std::istream> stream = ForwardingFileSystemOps::createInputStream(path, mode, ec);
    if (!stream || !breakInputStreams_) return stream;
    return boost::make_shared<FailingReadStream>(stream, breakInputAfter_);
}

boost::shared_ptr<std::ostream> FaultInjectingFileSystemOps::createOutputStream(const std::u16string& path,
                                                                                unsigned int mode, error_code& ec) {
    if (enter(Call::CreateOutputStream, path, {}, ec)) return {};
    boost::shared_ptr<std::ostream> stream = ForwardingFileSystemOps::createOutputStream(path, mode, ec);
    if (!stream || !breakOutputStreams_) return stream;
    return boost::make_shared<BudgetStream>(stream, breakOutputAfter_, breakOutputError_);
}

// There is no error parameter to carry a fault, so enter() serves here just to record and count,
// and its result is dropped.
std::u16string FaultInjectingFileSystemOps::getExtension(const std::u16string& path) {
    error_code unused;
    enter(Call::GetExtension, path, {}, unused);
    return ForwardingFileSystemOps::getExtension(path);
}

opc::Perms::Perms_tag FaultInjectingFileSystemOps::getPermissions(const std::u16string& path, error_code& ec) {
    if (enter(Call::GetPermissions, path, {}, ec)) return opc::Perms::perms_not_known;
    return ForwardingFileSystemOps::getPermissions(path, ec);
}

boost::posix_time::ptime FaultInjectingFileSystemOps::getLastModifiedTime(const std::u16string& path,
                                                                          error_code& ec) {
    if (enter(Call::GetLastModifiedTime, path, {}, ec)) return boost::posix_time::not_a_date_time;
    return ForwardingFileSystemOps::getLastModifiedTime(path, ec);
}

void FaultInjectingFileSystemOps::setPermissions(const std::u16string& path, opc::Perms::Perms_tag perms,
                                                 error_code& ec) {
    if (enter(Call::SetPermissions, path, {}, ec)) return;
    ForwardingFileSystemOps::setPermissions(path, perms, ec);
}

void FaultInjectingFileSystemOps::setLastModifiedTime(const std::u16string& path,
                                                      const boost::posix_time::ptime& time, error_code& ec) {
    if (enter(Call::SetLastModifiedTime, path, {}, ec)) return;
    ForwardingFileSystemOps::setLastModifiedTime(path, time, ec);
}

// An injected fault gives false, just like a missing entry, so callers have to look at ec to tell
// the two apart.
bool FaultInjectingFileSystemOps::exists(const std::u16string& path, error_code& ec) {
    if (enter(Call::Exists, path, {}, ec)) return false;
    return ForwardingFileSystemOps::exists(path, ec);
}

bool FaultInjectingFileSystemOps::isFolder(const std::u16string& path, error_code& ec) {
    if (enter(Call::IsFolder, path, {}, ec)) return false;
    return ForwardingFileSystemOps::isFolder(path, ec);
}

void FaultInjectingFileSystemOps::createFolder(const std::u16string& path, error_code& ec) {
    if (enter(Call::CreateFolder, path, {}, ec)) return;
    ForwardingFileSystemOps::createFolder(path, ec);
}

void FaultInjectingFileSystemOps::createFolders(const std::u16string& path, error_code& ec) {
    if (enter(Call::CreateFolders, path, {}, ec)) return;
    ForwardingFileSystemOps::createFolders(path, ec);
}

// The record keeps the target as path and the link as second, in the order of the arguments.
void FaultInjectingFileSystemOps::createSymlink(const std::u16string& target, const std::u16string& link,
                                                error_code& ec) {
    if (enter(Call::CreateSymlink, target, link, ec)) return;
    ForwardingFileSystemOps::createSymlink(target, link, ec);
}

std::u16string FaultInjectingFileSystemOps::appendPath(const std::u16string& root, const std::u16string& path) {
    error_code unused;
    enter(Call::AppendPath, root, path, unused);
    return ForwardingFileSystemOps::appendPath(root, path);
}

std::u16string FaultInjectingFileSystemOps::getParentPath(const std::u16string& path) {
    error_code unused;
    enter(Call::GetParentPath, path, {}, unused);
    return ForwardingFileSystemOps::getParentPath(path);
}

}  // namespace qxtest
