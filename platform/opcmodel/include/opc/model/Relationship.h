#pragma once

#include <opc/model/Export.h>
#include <opc/model/URI.h>

#include <string>
#include <vector>

namespace opc {
namespace model {

enum class TargetMode { Internal, External };

/// One relationship of a package or a part: a value.
class OPCMODEL_EXPORT Relationship {
public:
    Relationship(std::u16string id, std::u16string type, URI target, TargetMode mode, URI sourceURI);

    const std::u16string& getID() const { return id_; }
    const std::u16string& getType() const { return type_; }
    TargetMode getTargetMode() const { return mode_; }
    /// Internal targets: the target resolved against the source, an absolute part name
    /// ("docProps/core.xml" from the package gives "/docProps/core.xml"). External: as stored.
    URI getTargetURI() const;
    /// The target as the relationships part stores it.
    const URI& getRawTargetURI() const { return target_; }
    /// "/" for the package, else the source part's name.
    const URI& getSourceURI() const { return sourceURI_; }

private:
    std::u16string id_;
    std::u16string type_;
    URI target_;
    TargetMode mode_;
    URI sourceURI_;
};

/// The base of Package and Part: whatever can hold relationships.
class OPCMODEL_EXPORT RelationshipSource {
public:
    virtual ~RelationshipSource();

    /// Every relationship in document order.
    virtual std::vector<Relationship> getRelationships() const = 0;
    /// The relationships of one type, in document order; empty when none.
    std::vector<Relationship> getRelationshipsByType(const std::u16string& type) const;
    bool hasRelationship(const std::u16string& id) const;

    /// target is a part name or a URI relative to the source. An empty id becomes a fresh
    /// "rIdN"; a non-empty id must be unique in the source (opc::Exception otherwise).
    virtual Relationship createInternalRelationship(const std::u16string& type, const URI& target,
                                                    const std::u16string& id) = 0;
    virtual Relationship createExternalRelationship(const std::u16string& type, const URI& target,
                                                    const std::u16string& id) = 0;
    /// Throws RelationshipNotFound when the id is absent.
    virtual void deleteRelationship(const std::u16string& id) = 0;
};

}  // namespace model
}  // namespace opc
