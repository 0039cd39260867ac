#pragma once

#include <opc/model/Export.h>
#include <opc/model/URI.h>

#include <cstddef>
#include <functional>
#include <string>

namespace opc {
namespace model {

/// An OPC part name: "/" followed by non-empty segments, no "." or ".." segment, no segment
/// ending with ".", no trailing slash; a segment holds unreserved characters,
/// sub-delimiters, ":", "@", characters beyond ASCII and "%HH" escapes, none of which may
/// stand for "/", "\" or an unreserved character. Two names are equivalent when equal
/// without regard to ASCII case.
class OPCMODEL_EXPORT PartName {
public:
    /// Throws InvalidPartName for a bad name.
    explicit PartName(const URI& uri);
    explicit PartName(const std::u16string& text);

    const std::u16string& toString() const { return text_; }
    URI getURI() const { return URI(text_); }
    /// True for a relationships-part name ("/_rels/.rels", "/x/_rels/y.rels").
    bool isRelationshipsPartName() const;
    /// The name folded to ASCII lower case: equal for equivalent names.
    std::u16string getEquivalenceKey() const;

    bool operator==(const PartName& other) const;  // equivalence
    bool operator!=(const PartName& other) const { return !(*this == other); }
    bool operator<(const PartName& other) const;   // by equivalence key

    /// True when text is a valid part name.
    static bool isValid(const std::u16string& text);

private:
    std::u16string text_;
};

}  // namespace model
}  // namespace opc

namespace std {
/// Hashes equivalent names alike, for unordered containers of parts.
template <>
struct hash<opc::model::PartName> {
    std::size_t operator()(const opc::model::PartName& name) const {
        return std::hash<std::u16string>()(name.getEquivalenceKey());
    }
};
}  // namespace std
