#pragma once

#include <opc/FileSystemOps.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qxtest {

/// A forwarding opc::FileSystemOps that records every call and makes chosen calls fail.
///
/// A failing call sets the chosen error code and returns what the call returns on failure
/// (a null stream, false, 65535, not_a_date_time) without reaching the target. The three
/// calls without an error code (getExtension, appendPath, getParentPath) are recorded but
/// cannot fail. The target must outlive this object. Not thread-safe.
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

    /// The nth call (counting from 1, over the object's whole life) of this kind fails with ec.
    void failNth(Call call, std::size_t nth, boost::system::error_code ec);
    /// Every call of this kind from now on fails with ec.
    void failAll(Call call, boost::system::error_code ec);
    /// Output streams created from now on fail (badbit) once more than `bytes` bytes have
    /// been written to them in all; the bytes before that reach the target's stream.
    void breakOutputStreamsAfter(std::size_t bytes);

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
    std::size_t breakAfter_ = 0;
    bool breakStreams_ = false;
};

}  // namespace qxtest
