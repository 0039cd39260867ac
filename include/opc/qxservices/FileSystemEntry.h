#pragma once

#include <opc/Perms.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/FileSystemNode.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <string>

namespace opc {
namespace qxservices {

/// An immutable handle on a private copy of one FileSystemNode, as handed out by
/// FileSystemManager. Copies share the copy, which never changes, whatever happens to the
/// tree afterwards; copying is cheap. Copies may be read and dropped on different threads.
class QXSERVICES_EXPORT FileSystemEntry {
public:
    explicit FileSystemEntry(const FileSystemNode& node);
    FileSystemEntry(const FileSystemEntry&);
    FileSystemEntry& operator=(const FileSystemEntry&);
    ~FileSystemEntry();

    bool isFolder() const;
    bool isFile() const;
    bool isLink() const;

    std::u16string getBaseName() const;
    std::u16string getPathName() const;
    std::u16string getContentName() const;
    /// getUnknownPermissions() (65535) when unknown.
    opc::Perms::Perms_tag getPermissions() const;
    /// getUnknownTime() (not_a_date_time) when unknown.
    boost::posix_time::ptime getLastModifiedTime() const;

    static opc::Perms::Perms_tag getUnknownPermissions();
    static boost::posix_time::ptime getUnknownTime();
    static std::u16string getRootName();

    /// Equal when kind, base name, path name, permissions and time are equal; the content
    /// name is not compared.
    bool operator==(const FileSystemEntry& other) const;
    bool operator!=(const FileSystemEntry& other) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace qxservices
}  // namespace opc
