#pragma once

#include <opc/FileSystemOps.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qxtest {

/// A forwarding opc::FileSystemOps that records every call and makes chosen calls fail, so a
/// test can check how its caller handles each file-system failure.
///
///     qxtest::MemoryFileSystemOps disk;
///     qxtest::FaultInjectingFileSystemOps ops(disk);
///     using Call = qxtest::FaultInjectingFileSystemOps::Call;
///     ops.failNth(Call::CreateOutputStream, 2, {ENOSPC, boost::system::system_category()});
///     ops.breakOutputStreamsAfter(100);   // streams take 100 bytes, then fail (badbit)
///     ops.breakOutputStreamsAfter(100, {ENOSPC, boost::system::system_category()});
///
/// A failing call records itself, sets the chosen error code and returns what the call
/// returns on failure (a null stream, false, 65535, not_a_date_time) without reaching the
/// target. The three calls without an error code (getExtension, appendPath, getParentPath)
/// are recorded and forwarded but cannot fail. The target must outlive this object; the
/// streams are the target's (wrapped when set to break) and live as long as those do.
/// Not thread-safe.
class FaultInjectingFileSystemOps : public opc::ForwardingFileSystemOps {
public:
    enum class Call {
        CreateInputStream,
        CreateOutputStream,
        GetExtension,
        GetPermissions,
        GetLastModifiedTime,
        SetPermissions,
        SetLastModifiedTime,
        Exists,
        IsFolder,
        CreateFolder,
        CreateFolders,
        CreateSymlink,
        AppendPath,
        GetParentPath,
    };

    /// One recorded call: its kind and its path arguments (for createSymlink the target
    /// first, then the link; for appendPath the root, then the path).
    struct Record {
        Call call;
        std::u16string path;
        std::u16string second;
    };

    explicit FaultInjectingFileSystemOps(opc::FileSystemOps& target);
    ~FaultInjectingFileSystemOps() override;

    /// The nth call of this kind (counting from 1 over the object's whole life, failed calls
    /// included) fails with ec; nth 0 counts as 1. Several faults may be set for one kind.
    /// Throws std::invalid_argument when ec is 0, which callers would take for success.
    void failNth(Call call, std::size_t nth, boost::system::error_code ec);
    /// Every call of this kind from now on fails with ec (not 0, as for failNth).
    void failAll(Call call, boost::system::error_code ec);
    /// Each output stream created from now on takes `bytes` bytes, which reach the target's
    /// stream, and then fails: the write that goes beyond them sets badbit and passes on only
    /// what fits. Its buffer is an opc::ErrorReportingStreamBuf that then reports ec (or the
    /// target stream's own error, when that fails first). Streams created before are not
    /// changed.
    void breakOutputStreamsAfter(std::size_t bytes,
                                 boost::system::error_code ec = boost::system::error_code(
                                     0, boost::system::system_category()));
    /// Each input stream created from now on delivers at most `bytes` bytes and then fails
    /// as a read error does (badbit), unless the file ends first; seeking still works.
    void breakInputStreamsAfter(std::size_t bytes);

    const std::vector<Record>& calls() const { return calls_; }
    /// The calls of one kind, in order.
    std::vector<Record> calls(Call call) const;
    std::size_t count(Call call) const;
    /// The recorded calls as readable lines ("setPermissions /d/a.txt"), for comparing
    /// orders in tests.
    std::vector<std::string> callLines() const;
    void clearCalls() { calls_.clear(); }

    static const char* name(Call call);

    boost::shared_ptr<std::istream> createInputStream(const std::u16string& path, unsigned int mode,
                                                      boost::system::error_code& ec) override;
    boost::shared_ptr<std::ostream> createOutputStream(const std::u16string& path, unsigned int mode,
                                                       boost::system::error_code& ec) override;
    std::u16string getExtension(const std::u16string& path) override;
    opc::Perms::Perms_tag getPermissions(const std::u16string& path, boost::system::error_code& ec) override;
    boost::posix_time::ptime getLastModifiedTime(const std::u16string& path, boost::system::error_code& ec) override;
    void setPermissions(const std::u16string& path, opc::Perms::Perms_tag perms, boost::system::error_code& ec) override;
    void setLastModifiedTime(const std::u16string& path, const boost::posix_time::ptime& time,
                             boost::system::error_code& ec) override;
    bool exists(const std::u16string& path, boost::system::error_code& ec) override;
    bool isFolder(const std::u16string& path, boost::system::error_code& ec) override;
    void createFolder(const std::u16string& path, boost::system::error_code& ec) override;
    void createFolders(const std::u16string& path, boost::system::error_code& ec) override;
    void createSymlink(const std::u16string& target, const std::u16string& link,
                       boost::system::error_code& ec) override;
    std::u16string appendPath(const std::u16string& root, const std::u16string& path) override;
    std::u16string getParentPath(const std::u16string& path) override;

private:
    struct Fault {
        std::size_t nth = 0;  // 0: every call
        boost::system::error_code ec;
    };

    // Records the call; true (with ec set) when it is to fail.
    bool enter(Call call, const std::u16string& path, const std::u16string& second, boost::system::error_code& ec);

    std::vector<Record> calls_;
    std::map<Call, std::size_t> counts_;
    std::multimap<Call, Fault> faults_;
    std::size_t breakOutputAfter_ = 0;
    boost::system::error_code breakOutputError_;
    bool breakOutputStreams_ = false;
    std::size_t breakInputAfter_ = 0;
    bool breakInputStreams_ = false;
};

}  // namespace qxtest
