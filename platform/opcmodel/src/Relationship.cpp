/*
 * Stores a relationship's values and finds relationships by type or id with a linear search over
 * what getRelationships returns.
 */
#include <opc/model/Relationship.h>

#include <algorithm>

namespace opc {
namespace model {

Relationship::Relationship(std::u16string id, std::u16string type, URI target, TargetMode mode, URI sourceURI)
    : id_(std::move(id)), type_(std::move(type)), target_(std::move(target)), mode_(mode),
      sourceURI_(std::move(sourceURI)) {}

// An external target is returned as given; any other is resolved against the URI of the source.
URI Relationship::getTargetURI() const {
    if (mode_ == TargetMode::External) return target_;
    return sourceURI_.resolve(target_);
}

RelationshipSource::~RelationshipSource() = default;

std::vector<Relationship> RelationshipSource::getRelationshipsByType(const std::u16string& type) const {
    std::vector<Relationship> matching;
    // Matches are moved out of the returned vector, which is sound only while getRelationships
    // returns a new vector for each call.
    for (Relationship& r : getRelationships()) {
        if (r.getType() == type) matching.push_back(std::move(r));
    }
    return matching;
}

bool RelationshipSource::hasRelationship(const std::u16string& id) const {
    const std::vector<Relationship> all = getRelationships();
    return std::any_of(all.begin(), all.end(), [&id](const Relationship& r) { return r.getID() == id; });
}

}  // namespace model
}  // namespace opc
