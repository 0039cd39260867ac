/*
 * Holds an OPC package open on its ZIP archive and writes it back as a whole. Loading turns
 * entries into PartRecords and RelationshipSets, keyed by the equivalence key of the part name;
 * content stays in the archive until it is read. The first write to a part moves it to a spool,
 * which replaces the archive entry as its source. A save writes a temporary archive from spools,
 * copied entries and generated XML, then puts it in place of the old file. The package goes on
 * reading the old archive until bindSaved makes it switch, which is why calls that touch content
 * bind first.
 */
#include "PackageImpl.h"

#include "ArchiveWriter.h"

#include <opc/Text.h>
#include <opc/model/DataManager.h>
#include <opc/model/Exceptions.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace opc {
namespace model {
namespace detail {

namespace {

const std::u16string PACKAGE_KEY;  // the relationship-source key of the package
const char16_t RELATIONSHIPS_EXTENSION[] = u"rels";
const char16_t RELATIONSHIPS_CONTENT_TYPE[] = u"application/vnd.openxmlformats-package.relationships+xml";
const char16_t XML_EXTENSION[] = u"xml";
const char16_t XML_CONTENT_TYPE[] = u"application/xml";

// Wraps an errno value for PackageIOError. Callers copy errno into a local before building the
// message, because the calls in between may change it.
boost::system::error_code systemError(int error) {
    return boost::system::error_code(error, boost::system::system_category());
}

// ZIP entry names have no leading slash, so "/docProps/core.xml" is stored as "docProps/core.xml".
std::string entryNameOf(const PartName& name) { return opc::toUTF8(name.toString().substr(1)); }

// The sizes are compared first; otherwise the subtraction would wrap for a text shorter than the
// suffix.
bool endsWith(const std::u16string& text, const std::u16string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The part name text of an entry name: "/" and the name decoded from UTF-8. A name in ASCII,
/// as nearly all are, decodes byte for byte, so it is widened without the decoder.
std::u16string partNameText(const std::string& entryName) {
    std::u16string text;
    text.reserve(entryName.size() + 1);
    text.push_back(u'/');
    for (const char c : entryName) {
        // The cast is needed because char may be signed, which would make bytes from 0x80 up
        // negative. One such byte gives up the widened text so far and decodes the whole name; bad
        // UTF-8 then throws, and load reports an invalid entry name.
        if (static_cast<unsigned char>(c) >= 0x80) return u"/" + opc::fromUTF8(entryName);
        text.push_back(static_cast<char16_t>(c));
    }
    return text;
}

bool isDirectoryEntry(const std::string& name) { return !name.empty() && name.back() == '/'; }

/// Names that could leave the folder a ZIP tool extracts to, or that no OPC name maps onto.
bool isUnsafeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return true;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return drive;
}

// Matches regardless of ASCII case. The size test comes first so that other names are seldom
// copied, and the folding is done by hand so that no locale affects it.
bool isContentTypesEntry(const std::string& name) {
    if (name.size() != ContentTypesPart::ENTRY_NAME.size()) return false;
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded == "[content_types].xml";
}

/// False for text with a character that an XML 1.0 document cannot hold (control characters
/// but tab, line feed and carriage return; U+FFFE, U+FFFF; unpaired surrogates).
bool isXMLText(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate must be followed by a low one; D83D DE00 passes as a pair, while
            // D83D at the end of the text fails. The index then skips the second half, which the
            // branch below would otherwise reject as unpaired.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Words for error messages only; the result is not used as a key or a name.
std::string describeSource(const std::u16string& sourceName) {
    return sourceName == u"/" ? std::string("the package") : "part " + opc::toUDEString(sourceName);
}

// A bare file name such as "p.zip" has no parent path, and an empty string could not be opened as
// a folder, so "." stands for the current one.
std::string folderOf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

/// Makes the folder's entries durable; 0, or the system's error code.
int syncFolder(const std::string& folder) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    // The error code is taken while the descriptor is still open, before its destructor can run
    // and change errno.
    return FileCalls::current().fsync(fd.get()) == 0 ? 0 : errno;
}

/// The file that path names once symbolic links are followed; path itself when it names no
/// existing file (a new package).
std::string resolveLinks(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free and not with delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

// Returns null and fills error when the archive cannot be opened. The archive reads through fd for
// as long as it lives, so the caller must keep the descriptor open longer than the result.
ZipPtr openArchive(int fd, zip_error_t& error) {
    zip_source_t* source = makeFileReadSource(fd, &error);
    if (!source) return nullptr;
    ZipPtr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    // libzip takes over the source only when opening succeeds; after a failure it is still ours to
    // free.
    if (!archive) zip_source_free(source);
    return archive;
}

// ---------------------------------------------------------------------------------------------

PartInputStream::~PartInputStream() = default;

// Forgets both ways of reading the archive and the position, so the next read starts at the first
// byte and chooses its source afresh.
void PartInputStream::reset() {
    entry_.reset();
    ahead_.reset();
    position_ = 0;
    eof_ = false;
}

void PartInputStream::restart() { reset(); }

// The source is chosen on each call: a spool wins over the archive entry, and a part that has
// neither, created but never written, reads as empty.
std::size_t PartInputStream::read(std::uint8_t* buffer, std::size_t count) {
    record_.checkExists();
    record_.package.bindSaved();  // first: binding detaches this stream and moves the part's entry
    std::size_t n = 0;
    if (record_.spool) {
        n = record_.spool->readAt(position_, buffer, count);
    } else if (record_.entryIndex) {
        // Read from the first byte, the entry may have been inflated ahead already.
        if (!entry_ && !ahead_ && position_ == 0 && record_.package.readAhead())
            ahead_ = record_.package.readAhead()->take(record_);
        // An empty result means the read-ahead can no longer serve this entry, which is different
        // from zero bytes at the end.
        boost::optional<std::size_t> got;
        if (ahead_) got = ahead_->read(position_, buffer, count);
        if (ahead_ && !got) ahead_.reset();  // no longer streamed: the rest is read plainly
        n = got ? *got : readEntry(buffer, count);
    }
    position_ += n;
    // Only a short read marks the end. Reading 100 bytes in blocks of 50 returns two full blocks,
    // and eof is set by the third call, which returns 0.
    if (n < count) eof_ = true;
    return n;
}

std::size_t PartInputStream::readEntry(std::uint8_t* buffer, std::size_t count) {
    if (!entry_) {
        entry_ = std::make_unique<ZipEntryStream>(*record_.package.reader(), *record_.entryIndex, record_.entryName,
                                                  record_.package.path());
        // The position is above zero when the read-ahead served the beginning and then gave up. A
        // fresh entry stream starts at byte 0, so it must skip what the caller already has.
        if (position_ > 0) entry_->skipTo(position_);
    }
    return entry_->read(buffer, count);
}

PartOutputStream::~PartOutputStream() = default;

// The first write replaces the part's content and does not extend it: beginRewrite makes an empty
// spool, and later writes append to that. Once a save has been bound the spool is gone, so the
// next write starts from nothing again.
void PartOutputStream::write(const std::uint8_t* data, std::size_t count) {
    record_.checkExists();
    record_.package.bindSaved();  // before a spool is made: binding drops the spools
    if (!record_.spool) {
        record_.package.checkWritable();
        record_.beginRewrite();
    }
    // Must come before the append, since it discards a deflated copy that would lack the new
    // bytes.
    record_.package.beforeWrite(record_);
    record_.spool->append(data, count);
}

void PartOutputStream::flush() {
    record_.checkExists();
    if (record_.spool) record_.spool->flush();
}

PartRecord::PartRecord(PackageImpl& owner, PartName partName, std::string zipName,
                       std::shared_ptr<const ContentType> type, CompressionType compressionType)
    : package(owner),
      name(std::move(partName)),
      entryName(std::move(zipName)),
      contentType(std::move(type)),
      compression(compressionType) {}

// Handles share the record and may outlive the part in the package, so the stream calls ask here
// first.
void PartRecord::checkExists() const {
    if (deleted) throw PartNotFound("Part not found: " + opc::toUDEString(name.toString()));
}

// Makes the spool the only source of content. With entryIndex cleared, a save can no longer copy
// the old entry, and the restarted input reads the new content from its start.
void PartRecord::beginRewrite() {
    // The old bytes stay in the spool file, unused, until the next save empties it.
    dropDeflated();
    spool = std::make_unique<SpooledContent>(package.spoolFile());
    entryIndex = boost::none;
    input.restart();
}

// Tells the read-ahead's counterpart, the deflate-ahead, that its result will not be fetched.
// Without a pending result it does nothing, so it may be called at any time.
void PartRecord::dropDeflated() {
    if (!deflated) return;
    package.deflateAhead().drop(deflated);
    deflated.reset();
}

// Keeps the relationships in their order and their ids in a set beside them. Both must change
// together, as contains answers for ids and items supplies what is written.
RelationshipSet::RelationshipSet(std::u16string sourceName, std::vector<Relationship> items)
    : sourceName_(std::move(sourceName)), items_(std::move(items)) {
    for (const Relationship& r : items_) ids_.insert(r.getID());
}

// Does not look for a duplicate id; createRelationship has done so. The returned reference holds
// only until the list changes again.
const Relationship& RelationshipSet::add(Relationship relationship) {
    ids_.insert(relationship.getID());
    items_.push_back(std::move(relationship));
    return items_.back();
}

// The id set answers first, so an unknown id returns false without a search, and a known one is
// sure to be found in the list.
bool RelationshipSet::remove(const std::u16string& id) {
    if (!ids_.erase(id)) return false;
    items_.erase(std::find_if(items_.begin(), items_.end(), [&id](const Relationship& r) { return r.getID() == id; }));
    return true;
}

// ---------------------------------------------------------------------------------------------

PackageImpl::PackageImpl(std::string path, bool readOnly)
    : path_(std::move(path)),
      readOnly_(readOnly),
      spoolFile_(folderOf(path_), path_),
      deflateAhead_(DeflateAhead::threadsForNewPackages()) {}

// Handles share the records, so destroying the map need not destroy them. Their streams and spools
// depend on the archive and the spool file owned here and are released first.
PackageImpl::~PackageImpl() {
    // Part handles may outlive the package; none may keep an entry of the archive open.
    for (const auto& entry : parts_) {
        entry.second->input.detach();
        entry.second->spool.reset();
        entry.second->deflated.reset();
    }
}

// Reads nothing at path, even if a file is there. The new package starts with content type
// defaults for rels and xml only.
std::unique_ptr<PackageImpl> PackageImpl::create(const std::string& path) {
    std::unique_ptr<PackageImpl> package(new PackageImpl(path, false));
    package->contentTypes_.addDefault(RELATIONSHIPS_EXTENSION, ContentType(RELATIONSHIPS_CONTENT_TYPE));
    package->contentTypes_.addDefault(XML_EXTENSION, ContentType(XML_CONTENT_TYPE));
    return package;
}

std::unique_ptr<PackageImpl> PackageImpl::open(const std::string& path, bool readOnly) {
    std::unique_ptr<PackageImpl> package(new PackageImpl(path, readOnly));
    package->load();
    // Leftovers of earlier saves are removed only after the file has loaded as a package, and
    // never for a read-only one. They lie beside the file the link names, so links are resolved
    // first.
    if (!readOnly) SaveFile::removeStale(resolveLinks(path));
    return package;
}

// Fills the package in passes: sort the entries into kinds, read the content types, refuse
// equivalent names, make the parts, then read the relationships. Each pass needs the one before;
// parts need their types, and relationships look up their source among the parts.
void PackageImpl::load() {
    file_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file_.valid()) {
        const int error = errno;
        throw PackageIOError("Could not open package " + path_ + ": " + std::strerror(error), systemError(error));
    }
    ZipError error;
    reader_ = openArchive(file_.get(), error.value);
    if (!reader_) {
        const int code = zip_error_code_zip(&error.value);
        // Failures to read the file are reported as input or output errors; anything else libzip
        // says means that the bytes are not a usable archive.
        if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK) {
            throw PackageIOError("Could not open package " + path_ + ": " + zipErrorText(code),
                                 systemErrorOf(error.value));
        }
        throw InvalidPackage("Not a valid package: " + path_ + ": " + zipErrorText(code));
    }

    // An entry on its way to becoming a part. Relationships entries are listed too, so that the
    // search for equivalent names covers them, but the flag keeps them from becoming parts.
    struct PartEntry {
        std::uint64_t index;
        std::string entryName;
        PartName name;
        std::u16string key;
        bool relationships;
    };
    struct RelationshipsEntry {
        std::uint64_t index;
        std::string entryName;
        std::u16string sourceName;
    };
    std::vector<PartEntry> partEntries;
    std::vector<RelationshipsEntry> relationshipsEntries;
    zip_int64_t contentTypesIndex = -1;  // none yet

    const zip_int64_t count = zip_get_num_entries(reader_.get(), 0);
    partEntries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint64_t>(i);
        const char* rawName = zip_get_name(reader_.get(), index, 0);
        if (!rawName) throw InvalidPackage("Not a valid package: " + path_ + ": " + zipErrorText(reader_.get()));
        std::string entryName(rawName);
        if (isDirectoryEntry(entryName)) continue;
        if (isContentTypesEntry(entryName)) {
            // The name is matched without regard to case, so "[Content_Types].xml" and
            // "[content_types].xml" together count as two and neither is preferred.
            if (contentTypesIndex >= 0) {
                throw InvalidPackage("Package " + path_ + " holds two " + ContentTypesPart::ENTRY_NAME + " entries");
            }
            contentTypesIndex = i;
            continue;
        }
        boost::optional<PartName> name;
        if (!isUnsafeEntryName(entryName)) {
            try {
                name.emplace(partNameText(entryName));
            } catch (const opc::Exception&) {  // not UTF-8, or no valid part name
            }
        }
        if (!name) throw InvalidPackage("Invalid entry name " + entryName + " in package " + path_);
        std::u16string key = name->getEquivalenceKey();
        bool relationships = false;
        // The suffix alone does not decide. Only a name from which a source can be derived is a
        // relationships part; any other name ending in .rels stays an ordinary part and needs a
        // content type.
        if (endsWith(key, u".rels")) {
            if (const auto source = RelationshipsPart::sourceNameOf(name->toString().substr(1))) {
                relationshipsEntries.push_back({index, entryName, *source});
                relationships = true;
            }
        }
        partEntries.push_back({index, std::move(entryName), std::move(*name), std::move(key), relationships});
    }

    if (contentTypesIndex < 0) throw InvalidPackage("Package " + path_ + " has no " + ContentTypesPart::ENTRY_NAME);
    const auto contentTypesEntry = static_cast<std::uint64_t>(contentTypesIndex);
    // Must precede opening the stream, since the reader would otherwise expand the entry before
    // its size is known.
    checkXMLEntrySize(contentTypesEntry, ContentTypesPart::ENTRY_NAME);
    xml_.emplace();
    PackageXmlReader xml;
    {
        ZipEntryStream in(*reader_, contentTypesEntry, ContentTypesPart::ENTRY_NAME, path_);
        contentTypes_ = ContentTypesPart::read(xml, in, path_);
    }

    // Equivalent names are found as neighbours once the entries are ordered by key.
    std::vector<PartEntry*> byKey;
    byKey.reserve(partEntries.size());
    // Pointers into partEntries, which must not grow from here on or they would dangle.
    for (PartEntry& entry : partEntries) byKey.push_back(&entry);
    const auto keyOrder = [](const PartEntry* a, const PartEntry* b) { return a->key < b->key; };
    // Archives whose entries are already in order skip the sort.
    if (!std::is_sorted(byKey.begin(), byKey.end(), keyOrder)) std::stable_sort(byKey.begin(), byKey.end(), keyOrder);
    for (std::size_t i = 1; i < byKey.size(); ++i) {
        // One pair suffices to refuse the package. /a.xml and /A.xml, for example, are the same
        // name under OPC, and the map could hold only one of them.
        if (byKey[i - 1]->key == byKey[i]->key) {
            const bool firstIsEarlier = byKey[i - 1]->index < byKey[i]->index;
            const std::string& earlier = firstIsEarlier ? byKey[i - 1]->entryName : byKey[i]->entryName;
            const std::string& later = firstIsEarlier ? byKey[i]->entryName : byKey[i - 1]->entryName;
            throw InvalidPackage("Entries " + earlier + " and " + later + " of package " + path_ +
                                 " are equivalent part names");
        }
    }

    for (PartEntry* entry : byKey) {
        if (entry->relationships) continue;  // read below
        // Looked up before the key and the name are moved into the record below.
        ContentTypesPart::TypePtr type = contentTypes_.find(entry->key, entry->name);
        if (!type) throw InvalidPackage("No content type for entry " + entry->entryName + " in package " + path_);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(reader_.get(), entry->index, 0, &st) != 0) {
            throw InvalidPackage("Not a valid package: " + path_ + ": " + zipErrorText(reader_.get()));
        }
        // The exact method is kept in entryMethod, so that an unchanged entry can be copied with
        // it. The record's compression knows only stored and deflated and counts if the part is
        // rewritten.
        const int method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_DEFLATE;
        auto record = std::make_shared<PartRecord>(*this, std::move(entry->name), std::move(entry->entryName),
                                                   std::move(type),
                                                   method == ZIP_CM_STORE ? CompressionType::Stored
                                                                          : CompressionType::Deflate);
        record->entryIndex = entry->index;
        record->entryMethod = method;
        // The entries come in key order, so each belongs at the end and the hint spares a search
        // of the map.
        parts_.emplace_hint(parts_.end(), std::move(entry->key), std::move(record));
    }

    for (const RelationshipsEntry& entry : relationshipsEntries) {
        std::u16string key;
        std::u16string sourceName = entry.sourceName;
        if (sourceName != u"/") {
            if (PartName::isValid(sourceName)) {
                key = PartName(sourceName).getEquivalenceKey();
                const auto part = parts_.find(key);
                // The part's own spelling replaces the one implied by the relationships entry,
                // which may differ in case. If no part has the name, the set is kept under its key
                // all the same and written back by the next save.
                if (part != parts_.end()) sourceName = part->second->name.toString();
            } else {
                key = u"?" + sourceName;  // no part can have it; kept as it is
            }
        }
        checkXMLEntrySize(entry.index, entry.entryName);
        ZipEntryStream in(*reader_, entry.index, entry.entryName, path_);
        RelationshipSet set(sourceName, RelationshipsPart::read(xml, in, URI(sourceName), entry.entryName, path_));
        relationships_[key] = std::move(set);
    }
}

void PackageImpl::checkXMLEntrySize(std::uint64_t index, const std::string& entryName) const {
    // These documents are parsed whole into memory; one far larger than any real package
    // needs is refused before it is expanded.
    constexpr std::uint64_t kLimit = 128u * 1024 * 1024;
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry of unknown size is refused as well, with the same message. The limit is 134217728
    // bytes, and an entry of exactly that size still passes.
    if (zip_stat_index(reader_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kLimit) {
        throw InvalidPackage("Entry " + entryName + " of package " + path_ + " is too large to be read");
    }
}

void PackageImpl::checkWritable() const {
    if (readOnly_) throw PackageIsReadOnly("Package is read-only: " + path_);
}

// Returns null for an unknown name; getPart is the variant that throws.
std::shared_ptr<PartRecord> PackageImpl::findPart(const PartName& name) const {
    const std::u16string key = name.getEquivalenceKey();
    // A name is mostly looked up just before its part is created, after all the others.
    if (isPastLastPart(key)) return nullptr;
    const auto found = parts_.find(key);
    return found == parts_.end() ? nullptr : found->second;
}

bool PackageImpl::isPastLastPart(const std::u16string& key) const {
    // For an empty map this is false, and callers then fall back on an ordinary search.
    return !parts_.empty() && parts_.rbegin()->first < key;
}

std::shared_ptr<PartRecord> PackageImpl::getPart(const PartName& name) const {
    std::shared_ptr<PartRecord> record = findPart(name);
    if (!record) throw PartNotFound("Part not found: " + opc::toUDEString(name.toString()));
    return record;
}

// The part has neither spool nor archive entry until something is written to it, and if saved like
// that it becomes an empty entry.
std::shared_ptr<PartRecord> PackageImpl::createPart(const PartName& name, const ContentType& type,
                                                    const IPhysicalPartInfo& info) {
    checkWritable();
    bindSaved();
    if (name.isRelationshipsPartName()) {
        throw InvalidPartName("A relationships part cannot be created as a part: " + opc::toUDEString(name.toString()));
    }
    std::u16string key = name.getEquivalenceKey();
    // At most one search of the map: parts are mostly created in order, each after the last.
    const auto place = isPastLastPart(key) ? parts_.end() : parts_.lower_bound(key);
    if (place != parts_.end() && place->first == key)
        throw PartAlreadyExists("Part already exists: " + opc::toUDEString(name.toString()));
    auto record = std::make_shared<PartRecord>(*this, name, entryNameOf(name), std::make_shared<const ContentType>(type),
                                               info.getCompressionType());
    // Relationships left behind by a part of that name are not the new part's.
    if (!relationships_.empty()) relationships_.erase(key);
    parts_.emplace_hint(place, std::move(key), record);
    return record;
}

void PackageImpl::deletePart(const PartName& name) {
    checkWritable();
    bindSaved();
    const auto found = parts_.find(name.getEquivalenceKey());
    if (found == parts_.end()) throw PartNotFound("Part not found: " + opc::toUDEString(name.toString()));
    // The flag is what handles to the record will see; after this their reads and writes throw
    // PartNotFound.
    found->second->deleted = true;
    found->second->dropDeflated();
    found->second->spool.reset();
    // A plain pointer, so it must be cleared before the record may go; the next write to another
    // part would otherwise follow it.
    if (lastWritten_ == found->second.get()) lastWritten_ = nullptr;
    found->second->input.detach();
    // The relationships go first, because the key passed here lives in the map node that the next
    // line destroys.
    relationships_.erase(found->first);
    parts_.erase(found);
}

std::vector<std::shared_ptr<PartRecord>> PackageImpl::getParts() const {
    std::vector<std::shared_ptr<PartRecord>> parts;
    parts.reserve(parts_.size());
    // Hands out shared records in key order, so the caller may create or delete parts while going
    // through the list.
    for (const auto& entry : parts_) parts.push_back(entry.second);
    return parts;
}

std::vector<Relationship> PackageImpl::getRelationships(const std::u16string& sourceKey) const {
    const auto found = relationships_.find(sourceKey);
    // A copy, so later changes to the package do not alter what the caller holds. A source without
    // relationships gives an empty list.
    return found == relationships_.end() ? std::vector<Relationship>() : found->second.items();
}

Relationship PackageImpl::createRelationship(const std::u16string& sourceKey, const std::u16string& sourceName,
                                             const std::u16string& type, const URI& target, const std::u16string& id,
                                             TargetMode mode) {
    checkWritable();
    if (type.empty()) throw opc::Exception("Relationship type is empty for " + describeSource(sourceName));
    // These texts end up as XML attributes. Checking them here reports the bad one to the caller
    // that supplied it, not later to whoever saves.
    for (const std::u16string* text : {&type, &target.toString(), &id}) {
        if (!isXMLText(*text)) {
            throw opc::Exception("Relationship text holds a character that XML cannot hold, for " +
                                 describeSource(sourceName) + ": " + opc::toUDEString(*text));
        }
    }
    // Reached only after the checks, so refused text leaves no new set behind. The name is stored
    // because the save derives the entry name from it.
    RelationshipSet& set = relationships_[sourceKey];
    set.setSourceName(sourceName);
    std::u16string chosen = id;
    if (chosen.empty()) {
        // Starts at one more than the number of relationships and goes up until an id is free.
        // With rId1 and rId3 present it tries rId3, finds it taken and settles on rId4.
        for (std::size_t n = set.items().size() + 1;; ++n) {
            chosen = u"rId" + opc::toString(std::to_string(n), false);
            if (!set.contains(chosen)) break;
        }
    } else if (set.contains(chosen)) {
        throw opc::Exception("Relationship id already used in " + describeSource(sourceName) + ": " +
                             opc::toUDEString(chosen));
    }
    return set.add(Relationship(chosen, type, target, mode, URI(sourceName)));
}

void PackageImpl::deleteRelationship(const std::u16string& sourceKey, const std::u16string& sourceName,
                                     const std::u16string& id) {
    checkWritable();
    const auto found = relationships_.find(sourceKey);
    // An unknown source and an unknown id give the same error, and nothing has changed in either
    // case.
    if (found == relationships_.end() || !found->second.remove(id)) {
        throw RelationshipNotFound("Relationship not found in " + describeSource(sourceName) + ": " +
                                   opc::toUDEString(id));
    }
}

// Only the address is kept, so the manager must unregister before it is destroyed.
void PackageImpl::registerDataManager(DataManager& manager) { managers_.push_back(&manager); }

void PackageImpl::unregisterDataManager(DataManager& manager) {
    managers_.erase(std::remove(managers_.begin(), managers_.end(), &manager), managers_.end());
}

// ---------------------------------------------------------------------------------------------

void PackageImpl::save() {
    checkWritable();
    bindSaved();  // so that the spool holds only what changed since
    // A package reached through a symbolic link is saved into the file the link names; the
    // link itself stays.
    const std::string destination = resolveLinks(path_);
    // Cleared before our own temporary file exists, so that it cannot be taken for a leftover.
    SaveFile::removeStale(destination);
    SaveFile temporary(destination, path_);
    // An existing file keeps its mode; a new one gets what the umask gives.
    struct stat st;
    const bool found = ::stat(destination.c_str(), &st) == 0 || ::fstat(temporary.fd(), &st) == 0;
    // The mask strips the file type bits and keeps permissions with setuid, setgid and sticky. The
    // literal is used only if neither file could be examined.
    const mode_t mode = found ? (st.st_mode & 07777) : 0644;

    writeArchive(temporary.fd());
    // The content must be on disk before the commit gives it the package's name; after a crash the
    // name could otherwise lead to an incomplete file.
    if (::fchmod(temporary.fd(), mode) != 0 || FileCalls::current().fsync(temporary.fd()) != 0) {
        const int error = errno;
        throw PackageIOError("Could not save package " + path_ + ": " + std::strerror(error), systemError(error));
    }
    FileDescriptor file = temporary.commit(destination);
    // The new name is durable only once the folder is on disk too. Should that fail, the
    // package takes its new file first (reading from it once something needs it), so that
    // saving again is safe.
    const int folderError = syncFolder(folderOf(destination));
    // Only remembers the new file. The old archive stays in use until bindSaved is next called, so
    // streams that are open now are not disturbed by the save.
    saved_ = std::move(file);
    if (folderError != 0) {
        throw PackageIOError("Could not save package " + path_ + ": " + std::strerror(folderError),
                             systemError(folderError));
    }
}

// Lists all entries first and writes them afterwards. The order is content types, the package's
// relationships, each part followed by its own relationships, then relationships without a source
// part. The deflater can work on the contents meanwhile.
void PackageImpl::writeArchive(int fd) {
    // Declared in this order so that the texts outlive the pipeline's threads.
    std::vector<std::unique_ptr<std::string>> texts;
    DeflatePipeline deflater;
    std::vector<ArchiveEntry> entries;
    // Room for the content types, the package's relationships, and a part with its relationships
    // for each record.
    entries.reserve(2 * parts_.size() + 2);

    auto addText = [&](const std::string& name, std::string text) {
        // Each text has its own allocation, because the deflater goes on using it while the vector
        // grows and moves its elements.
        texts.push_back(std::make_unique<std::string>(std::move(text)));
        entries.push_back({name, ArchiveEntry::Data::Deflated, ZIP_CM_DEFLATE, deflater.addText(*texts.back())});
    };
    auto addRelationships = [&](const RelationshipSet& set) {
        if (set.items().empty()) return;
        addText(opc::toUTF8(RelationshipsPart::entryNameFor(set.sourceName())), RelationshipsPart::toXML(set.items()));
    };

    // Overrides are worked out afresh from the parts, so those of deleted parts vanish.
    ContentTypesPart contentTypes = contentTypes_.defaultsOnly();
    if (!contentTypes.findDefault(RELATIONSHIPS_EXTENSION)) {
        contentTypes.addDefault(RELATIONSHIPS_EXTENSION, ContentType(RELATIONSHIPS_CONTENT_TYPE));
    }
    for (const auto& entry : parts_) {
        const PartRecord& part = *entry.second;
        const std::u16string extension = ContentTypesPart::getExtension(part.name);
        const ContentType* byExtension = contentTypes.findDefault(extension);
        if (byExtension && *byExtension == *part.contentType) continue;
        // The first part with a new extension sets its default. If the first png part is
        // image/png, later ones of that type need nothing, while a png of another type gets an
        // override. A part without an extension always gets one.
        if (!byExtension && !extension.empty()) {
            contentTypes.addDefault(extension, *part.contentType);
        } else {
            contentTypes.addOverride(part.name, *part.contentType);
        }
    }
    addText(ContentTypesPart::ENTRY_NAME, contentTypes.toXML());
    deflateAhead_.forgetPending();

    const auto packageRelationships = relationships_.find(PACKAGE_KEY);
    if (packageRelationships != relationships_.end()) addRelationships(packageRelationships->second);

    for (const auto& entry : parts_) {
        PartRecord& part = *entry.second;
        const int method = part.compression == CompressionType::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        DeflateAhead::Deflated early;
        // Taken whether or not it is used, and the handle is cleared either way. If this save
        // fails, the spool still has the content and the next save deflates it again.
        const bool deflatedAhead = part.deflated && deflateAhead_.take(part.deflated, early);
        part.deflated.reset();
        // Starts as an empty entry, which is right for a part never written and for a deflated one
        // whose spool is empty; the branches below replace it where there is content.
        ArchiveEntry added{part.entryName, ArchiveEntry::Data::Empty, method};
        if (part.spool && method == ZIP_CM_DEFLATE && deflatedAhead) {
            added.data = ArchiveEntry::Data::Deflated;
            added.content = deflater.addDeflated(*part.spool, std::move(early.compressed), early.result);
        } else if (part.spool && method == ZIP_CM_DEFLATE && part.spool->size() > 0) {
            added.data = ArchiveEntry::Data::Deflated;
            added.content = deflater.addSpool(*part.spool);
        } else if (part.spool && method == ZIP_CM_STORE) {
            added.data = ArchiveEntry::Data::Stored;
            added.spool = part.spool.get();
        } else if (!part.spool && part.entryIndex) {
            added.data = ArchiveEntry::Data::Copied;
            added.method = part.entryMethod;
            added.index = *part.entryIndex;
        }
        entries.push_back(std::move(added));
        const auto relationships = relationships_.find(entry.first);
        if (relationships != relationships_.end()) addRelationships(relationships->second);
    }
    for (const auto& entry : relationships_) {
        // Relationships whose source part is absent are written back as they were found.
        if (entry.first != PACKAGE_KEY && !parts_.count(entry.first)) addRelationships(entry.second);
    }
    deflateAhead_.stopThreads();  // every job was taken above

    const std::time_t time = ArchiveWriting::now();
    // The direct writer is used when it can handle the listed entries; otherwise libzip writes
    // them, with the old archive at hand for the copied ones.
    if (!ArchiveWriting::libzipOnly && ArchiveWriter::canWrite(entries, deflater)) {
        ArchiveWriter(fd, deflater, time).write(entries, path_);
    } else {
        writeWithLibzip(fd, entries, deflater, time, reader_.get(), path_);
    }
    // Reached only when writing succeeded, so a failed save keeps the previous defaults.
    contentTypes_ = contentTypes.defaultsOnly();
}

// Takes a write to another part as a sign that the last one is complete. For writes to A, A, B,
// part A is submitted when B begins; a later write to A discards that result and submits B
// instead.
void PackageImpl::beforeWrite(PartRecord& part) {
    part.dropDeflated();
    if (lastWritten_ == &part) return;
    if (lastWritten_) deflateWhenComplete(*lastWritten_);
    lastWritten_ = &part;
}

void PackageImpl::deflateWhenComplete(PartRecord& part) {
    // Long contents are deflated in pieces on every core by the save itself.
    if (!part.spool || part.deflated || part.compression != CompressionType::Deflate) return;
    const std::uint64_t size = part.spool->size();
    // Leaves the part to the save if it is empty, too long to be deflated in one go, or more than
    // there is room for at present.
    if (size == 0 || size > kDeflateWhole || !deflateAhead_.hasRoom(size)) return;
    try {
        DeflateAhead::Buffer content = deflateAhead_.buffer(static_cast<std::size_t>(size));
        // A short read would deflate a truncated part, so the copy is dropped and the save reads
        // the spool itself.
        if (part.spool->readAt(0, content.data(), content.size()) != content.size()) return;
        part.deflated = deflateAhead_.submit(std::move(content));
    } catch (const std::exception&) {
        // Left to the save, which reports what goes wrong with the spool there.
    }
}

// Moves every part to the archive just saved, or none. The first loop only looks entries up and
// may return; the second changes the records and has no early way out, so no part can be left
// pointing into the wrong archive.
void PackageImpl::rebind(FileDescriptor file) {
    // Read through the descriptor the save wrote, never by path: another process may have put
    // a file of its own at the path since.
    ZipError error;
    ZipPtr fresh = openArchive(file.get(), error.value);
    if (!fresh) return;  // the old archive and the spools still hold every part
    std::vector<std::pair<PartRecord*, zip_int64_t>> located;
    located.reserve(parts_.size());
    for (const auto& entry : parts_) {
        const zip_int64_t index = zip_name_locate(fresh.get(), entry.second->entryName.c_str(), 0);
        // A missing entry means the old archive and spools remain in use, and the new descriptor
        // is closed on return.
        if (index < 0) return;
        located.emplace_back(entry.second.get(), index);
    }
    for (const auto& item : located) {
        PartRecord& part = *item.first;
        zip_stat_t st;
        zip_stat_init(&st);
        zip_stat_index(fresh.get(), static_cast<zip_uint64_t>(item.second), 0, &st);
        part.entryIndex = static_cast<std::uint64_t>(item.second);
        part.entryMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_DEFLATE;
        // The new archive now holds this content, so the deflated copy and the spool are no longer
        // needed. Detaching the input keeps it from reading the old archive, which is about to
        // close.
        part.dropDeflated();
        part.spool.reset();
        part.input.detach();
    }
    // The spools are gone, so no part is waiting to be deflated ahead.
    lastWritten_ = nullptr;
    // The old archive goes before the file it reads.
    reader_ = std::move(fresh);
    // The new archive already reads through this descriptor; moving it transfers ownership and
    // leaves the descriptor itself open.
    file_ = std::move(file);
    ++archiveGeneration_;
    try {
        // Possible only now that the loop above has dropped the spool of each part.
        spoolFile_.clear();
    } catch (const PackageIOError&) {
        // The space stays taken until the package goes; no content depends on it any more.
    }
}

}  // namespace detail
}  // namespace model
}  // namespace opc
