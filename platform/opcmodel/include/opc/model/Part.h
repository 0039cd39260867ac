#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/ContentType.h>
#include <opc/model/Export.h>
#include <opc/model/PartName.h>
#include <opc/model/Relationship.h>

#include <memory>

namespace opc {
namespace model {

namespace detail {
class PartRecord;
}

/// A handle on one part of an open package. Copies refer to the same part. A handle must not
/// be used after its package is destroyed; after the part is deleted its operations throw
/// PartNotFound.
class OPCMODEL_EXPORT Part : public RelationshipSource {
public:
    explicit Part(std::shared_ptr<detail::PartRecord> record);
    ~Part() override;
    Part(const Part&);
    Part& operator=(const Part&);

    PartName getName() const;
    ContentType getContentType() const;

    /// The one input stream that the package keeps for this part: every caller gets the same
    /// object and shares its position. Valid while the package is open and the part exists.
    opc::InputStream& getInputStream() const;
    /// The part's output stream. Every call discards the old content: what is written through
    /// the stream afterwards is the whole new content. Every call returns the same stream
    /// object; writes through it append to the new content (until the package is saved: the
    /// first write after a save starts a new content again). The written bytes go to a
    /// temporary file, not memory. Reading the input stream after writing starts at the first
    /// byte of the new content. Throws PackageIsReadOnly on a read-only package.
    opc::OutputStream& getOutputStream() const;

    std::vector<Relationship> getRelationships() const override;
    Relationship createInternalRelationship(const std::u16string& type, const URI& target,
                                            const std::u16string& id) override;
    Relationship createExternalRelationship(const std::u16string& type, const URI& target,
                                            const std::u16string& id) override;
    void deleteRelationship(const std::u16string& id) override;

    const std::shared_ptr<detail::PartRecord>& record() const { return record_; }

private:
    std::shared_ptr<detail::PartRecord> record_;
};

}  // namespace model
}  // namespace opc
