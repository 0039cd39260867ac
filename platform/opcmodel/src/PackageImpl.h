#pragma once

#include "DeflateAhead.h"
#include "PackageFile.h"
#include "PackageXml.h"
#include "ReadAhead.h"
#include "Spool.h"
#include "ZipArchive.h"

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/ContentType.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/model/Relationship.h>

#include <boost/optional.hpp>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace opc {
namespace model {

class DataManager;
class Part;

namespace detail {

class PackageImpl;
class PartRecord;

/// The one input stream of a part: the content as last written, or the ZIP entry.
class PartInputStream : public opc::InputStream {
public:
    explicit PartInputStream(PartRecord& record) : record_(record) {}
    ~PartInputStream() override;

    void reset() override;
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    bool eof() override { return eof_; }
    void clear() override { eof_ = false; }

    /// The content was replaced: the next read starts at its first byte.
    void restart();
    /// The content moved to another archive unchanged: the position is kept.
    void detach() {
        entry_.reset();
        ahead_.reset();
    }

private:
    std::size_t readEntry(std::uint8_t* buffer, std::size_t count);

    PartRecord& record_;
    std::unique_ptr<ZipEntryStream> entry_;
    std::unique_ptr<ReadAheadContent> ahead_;  // the entry inflated by the package's read-ahead
    std::uint64_t position_ = 0;
    bool eof_ = false;
};

/// The one output stream of a part: appends to the part's spool.
class PartOutputStream : public opc::OutputStream {
public:
    explicit PartOutputStream(PartRecord& record) : record_(record) {}
    ~PartOutputStream() override;
    void write(const std::uint8_t* data, std::size_t count) override;
    void flush() override;

private:
    PartRecord& record_;
};

/// Everything the package knows of one part. Shared by the package and the Part handles.
class PartRecord {
public:
    PartRecord(PackageImpl& package, PartName name, std::string entryName,
               std::shared_ptr<const ContentType> type, CompressionType compression);

    /// Throws PartNotFound once the part was deleted.
    void checkExists() const;
    /// Discards the content and starts a new, empty spool.
    void beginRewrite();
    /// Forgets the content deflated ahead, once the content changes or goes.
    void dropDeflated();

    PackageImpl& package;
    const PartName name;
    const std::string entryName;  // the ZIP entry name, UTF-8
    const std::shared_ptr<const ContentType> contentType;  // shared by parts of one type
    CompressionType compression;

    /// The content: the spool when written since the last save, else the archive's entry.
    std::unique_ptr<SpooledContent> spool;
    boost::optional<std::uint64_t> entryIndex;
    int entryMethod = ZIP_CM_DEFLATE;
    /// The spool's content being deflated, or deflated, ahead of the save; null when none.
    std::shared_ptr<DeflateAhead::Job> deflated;

    bool deleted = false;
    PartInputStream input{*this};
    PartOutputStream output{*this};
};

/// The relationships of one source in document order, with an index of their ids.
class RelationshipSet {
public:
    RelationshipSet() = default;
    RelationshipSet(std::u16string sourceName, std::vector<Relationship> items);

    const std::u16string& sourceName() const { return sourceName_; }
    void setSourceName(const std::u16string& name) { sourceName_ = name; }
    const std::vector<Relationship>& items() const { return items_; }
    bool contains(const std::u16string& id) const { return ids_.count(id) != 0; }
    const Relationship& add(Relationship relationship);
    /// False when the id is absent.
    bool remove(const std::u16string& id);

private:
    std::u16string sourceName_;  // "/" for the package
    std::vector<Relationship> items_;
    std::unordered_set<std::u16string> ids_;
};

/// The archive in an open file, read through the descriptor (which must outlive it); null
/// with error set.
ZipPtr openArchive(int fd, zip_error_t& error);

class PackageImpl {
public:
    static std::unique_ptr<PackageImpl> create(const std::string& path);
    static std::unique_ptr<PackageImpl> open(const std::string& path, bool readOnly);
    ~PackageImpl();

    const std::string& path() const { return path_; }
    bool isReadOnly() const { return readOnly_; }
    /// Throws PackageIsReadOnly when the package is read-only.
    void checkWritable() const;

    void save();

    std::shared_ptr<PartRecord> findPart(const PartName& name) const;
    std::shared_ptr<PartRecord> getPart(const PartName& name) const;
    std::shared_ptr<PartRecord> createPart(const PartName& name, const ContentType& type, const IPhysicalPartInfo& info);
    void deletePart(const PartName& name);
    std::vector<std::shared_ptr<PartRecord>> getParts() const;

    // Relationships of a source; the package's key is the empty text, a part's its
    // equivalence key.
    std::vector<Relationship> getRelationships(const std::u16string& sourceKey) const;
    Relationship createRelationship(const std::u16string& sourceKey, const std::u16string& sourceName,
                                    const std::u16string& type, const URI& target, const std::u16string& id,
                                    TargetMode mode);
    void deleteRelationship(const std::u16string& sourceKey, const std::u16string& sourceName,
                            const std::u16string& id);

    void registerDataManager(DataManager& manager);
    void unregisterDataManager(DataManager& manager);
    const std::vector<DataManager*>& dataManagers() const { return managers_; }

    /// Rebinds to the file the last save wrote, if it has not yet. Opening that archive takes
    /// a while for many entries and a package closed after its save never needs it; until
    /// then the old archive and the spool still hold every part's content. Called before
    /// anything reads an entry or changes a part's content.
    void bindSaved() {
        if (saved_.valid()) rebind(std::move(saved_));
    }
    /// The open archive that the unchanged parts are read from; null for a new package.
    zip_t* reader() {
        bindSaved();
        return reader_.get();
    }
    /// The temporary file that holds the content written since the last save.
    SpoolFile& spoolFile() { return spoolFile_; }
    /// The descriptor of the file that reader() reads; -1 for a new package.
    int fileDescriptor() {
        bindSaved();
        return file_.get();
    }
    /// Changes whenever the parts are read from another archive.
    std::uint64_t archiveGeneration() {
        bindSaved();
        return archiveGeneration_;
    }

    /// The read-ahead that parts' streams take their content from first; null when none.
    ReadAhead* readAhead() const { return readAhead_; }
    void setReadAhead(ReadAhead* readAhead) { readAhead_ = readAhead; }
    /// Forgets the read-ahead if it is that one.
    void clearReadAhead(const ReadAhead* readAhead) {
        if (readAhead_ == readAhead) readAhead_ = nullptr;
    }

    /// Deflates ahead of the save the contents that are complete.
    DeflateAhead& deflateAhead() { return deflateAhead_; }
    /// Called before content is written into a part: the part written before it is taken as
    /// complete and deflated ahead.
    void beforeWrite(PartRecord& part);

private:
    PackageImpl(std::string path, bool readOnly);
    void load();
    void checkXMLEntrySize(std::uint64_t index, const std::string& entryName) const;
    // Whether the equivalence key sorts after every part's.
    bool isPastLastPart(const std::u16string& key) const;
    /// Writes the whole package as an archive into the open, empty file.
    void writeArchive(int fd);
    /// Reads from here on from the file the save wrote, once it holds every part.
    void rebind(FileDescriptor file);
    void deflateWhenComplete(PartRecord& part);

    // Keeps the XML library set up while an opened package lives, so that the managers that
    // read its parts next do not set it up anew; declared first so that it goes last.
    boost::optional<XercesGuard> xml_;
    std::string path_;
    bool readOnly_;
    SpoolFile spoolFile_;
    DeflateAhead deflateAhead_;
    PartRecord* lastWritten_ = nullptr;  // the part whose content was written last, until deleted
    FileDescriptor file_;  // the package file that reader_ reads; declared first so that it outlives it
    ZipPtr reader_;
    FileDescriptor saved_;  // the file the last save wrote, until the parts are read from it
    std::uint64_t archiveGeneration_ = 0;
    ReadAhead* readAhead_ = nullptr;
    ContentTypesPart contentTypes_;
    std::map<std::u16string, std::shared_ptr<PartRecord>> parts_;  // by equivalence key
    std::map<std::u16string, RelationshipSet> relationships_;      // by source key
    std::vector<DataManager*> managers_;
};

}  // namespace detail
}  // namespace model
}  // namespace opc
