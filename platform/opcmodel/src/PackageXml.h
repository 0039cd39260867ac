#pragma once

#include <opc/InputStream.h>
#include <opc/model/ContentType.h>
#include <opc/model/PartName.h>
#include <opc/model/Relationship.h>
#include <opc/model/XercesHelper.h>

#include <boost/optional.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace opc {
namespace model {
namespace detail {

/// The XML library and one parser, kept for reading every document of a package.
class PackageXmlReader {
public:
    PackageXmlReader();
    ~PackageXmlReader();
    PackageXmlReader(const PackageXmlReader&) = delete;
    PackageXmlReader& operator=(const PackageXmlReader&) = delete;
    xercesc::DOMLSParser& parser() { return *parser_; }

private:
    XercesGuard guard_;  // first in, last out
    XercesHelper::ParserPtr parser_;
};

/// The "[Content_Types].xml" of a package: Default entries by extension (matched without
/// regard to case) and Override entries by part name.
class ContentTypesPart {
public:
    static const std::string ENTRY_NAME;

    /// Throws InvalidPackage naming the entry and the package for a malformed document.
    static ContentTypesPart read(PackageXmlReader& reader, opc::InputStream& in, const std::string& packagePath);

    using TypePtr = std::shared_ptr<const ContentType>;

    /// The Override of the part (by equivalence key), else the Default of its extension; null
    /// when neither exists. The types are shared by every part that has them.
    TypePtr find(const std::u16string& key, const PartName& name) const;
    /// The Default of an extension; none when it has none.
    const ContentType* findDefault(const std::u16string& extension) const;
    void addDefault(const std::u16string& extension, const ContentType& type);
    void addOverride(const PartName& name, const ContentType& type);

    /// A copy holding the Default entries only.
    ContentTypesPart defaultsOnly() const;

    /// The document, as UTF-8 XML.
    std::string toXML() const;

    /// The extension of a part name: the text after the last dot of the last segment; empty
    /// when it has none.
    static std::u16string getExtension(const PartName& name);

private:
    std::vector<std::pair<std::u16string, TypePtr>> defaults_;
    std::map<std::u16string, TypePtr> defaultIndex_;  // folded extension
    std::vector<std::pair<PartName, TypePtr>> overrides_;
    std::map<std::u16string, TypePtr> overrideIndex_;  // equivalence key
};

/// The relationships of one source, in document order, as a relationships part stores them.
class RelationshipsPart {
public:
    /// Parses a relationships part of the source sourceURI. Throws InvalidPackage naming the
    /// entry and the package for a malformed document (bad XML, a missing Id, Type or Target,
    /// a repeated Id, an unknown TargetMode).
    static std::vector<Relationship> read(PackageXmlReader& reader, opc::InputStream& in, const URI& sourceURI,
                                          const std::string& entryName, const std::string& packagePath);
    static std::string toXML(const std::vector<Relationship>& relationships);

    /// "_rels/.rels" for the package ("/"), "a/_rels/b.xml.rels" for "/a/b.xml".
    static std::u16string entryNameFor(const std::u16string& sourceName);
    /// The source of a relationships entry name: "/" for "_rels/.rels", "/a/b.xml" for
    /// "a/_rels/b.xml.rels"; none when the name is no relationships name.
    static boost::optional<std::u16string> sourceNameOf(const std::u16string& entryName);
};

/// Appends text to out as UTF-8 with the XML attribute escapes.
void appendEscapedAttribute(std::string& out, const std::u16string& text);

}  // namespace detail
}  // namespace model
}  // namespace opc
