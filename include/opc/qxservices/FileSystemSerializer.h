#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/Export.h>
#include <opc/qxservices/FileSystemTree.h>

#include <string>

namespace opc {
namespace qxservices {

/// Reads and writes the file-system manifest of a package, in the current format ("2.0") and
/// in the older V1 format.
///
/// Both schemas are compiled once, at construction, into the parser's grammar cache; every
/// load validates against the grammar of the document's namespace. Nothing else is kept
/// between calls. Not copyable; one thread at a time (load and the saves share the parser
/// and the writer).
class QXSERVICES_EXPORT FileSystemSerializer {
public:
    static const char16_t* const NAMESPACE;
    static const char16_t* const NAMESPACE_V1;
    static const char16_t* const FILEENTRIES_ELEMENT;
    static const char16_t* const FILEENTRY_ELEMENT;
    static const char16_t* const NAME_ATTRIBUTE;
    static const char16_t* const CONTENT_ATTRIBUTE;
    static const char16_t* const TYPE_ATTRIBUTE;
    static const char16_t* const DATE_ATTRIBUTE;
    static const char16_t* const PERMISSIONS_ATTRIBUTE;
    static const char16_t* const PLATFORM_ATTRIBUTE;
    static const char16_t* const ENCODING_ATTRIBUTE;
    static const char16_t* const VERSION_ATTRIBUTE;
    static const char16_t* const PLATFORM_ATTRIBUTE_V1;
    static const char16_t* const ENCODING_ATTRIBUTE_V1;
    static const char16_t* const FILE_VALUE;
    static const char16_t* const LINK_VALUE;
    static const char16_t* const FOLDER_VALUE;
    static const char16_t* const VERSION_1_VALUE;
    /// The XML Schema of the current format, one line of UTF-8 (ASCII) text.
    static const char* const SCHEMA;
    /// The XML Schema of the V1 format, one line of UTF-8 (ASCII) text.
    static const char* const SCHEMA_V1;

    /// Throws opc::model::InvalidXMLSchema "Schema could not be loaded: <reason>" when a schema
    /// does not compile.
    FileSystemSerializer();
    ~FileSystemSerializer();
    FileSystemSerializer(const FileSystemSerializer&) = delete;
    FileSystemSerializer& operator=(const FileSystemSerializer&) = delete;

    /// Reads one manifest into tree (which should hold only the root). The V1 reading rules
    /// apply when the version is "1.0" (a V1 document has none). Throws
    /// opc::model::InvalidPartContent for a document that is not well-formed or does not
    /// validate (the tree is then untouched), for bad permissions or dates, for an empty V1
    /// name and for a name with an empty component ("A file entry name has an empty
    /// component: <name>": "//a", "/a//b", "/a/"); opc::Exception from the tree for a duplicate, relative, too long or too deep
    /// name (FileSystemTree::addNode). What was read before a failure stays in the tree.
    void load(opc::InputStream& in, FileSystemTree& tree) const;
    /// Throws opc::model::InvalidPartContent "Invalid link target of <path>: <target>" for the
    /// first link whose target is not a valid xsd:anyURI (a V1 package may hold one, such as
    /// "libfoo[1].so"): a manifest carrying it would not load again.
    void checkLinkTargets(const FileSystemTree& tree) const;
    /// Writes the leaves of tree as a current-format manifest of the current version, whatever
    /// the tree's version; a folder's content (its own path) is written percent-encoded, so
    /// that it is always a valid xsd:anyURI. Runs checkLinkTargets before it writes anything.
    /// Throws opc::model::InvalidPartContent when the XML writer fails, and for a text holding
    /// U+0000.
    void save(const FileSystemTree& tree, opc::OutputStream& out) const;
    /// Writes the leaves of tree as a V1 manifest, as save does but for the header and the
    /// permission texts.
    void saveV1(const FileSystemTree& tree, opc::OutputStream& out) const;

private:
    void appendEntries(xercesc::DOMElement& root, bool v1Format, const FileSystemTree& tree) const;

    opc::model::XercesGuard guard_;
    opc::model::XercesHelper::ParserPtr parser_;
    opc::model::XercesHelper::WriterPtr writer_;
    opc::model::XercesString namespace_;
    opc::model::XercesString fileEntriesElement_;
    opc::model::XercesString fileEntryElement_;
    opc::model::XercesString nameAttribute_;
    opc::model::XercesString contentAttribute_;
    opc::model::XercesString typeAttribute_;
    opc::model::XercesString dateAttribute_;
    opc::model::XercesString permissionsAttribute_;
    opc::model::XercesString platformAttribute_;
    opc::model::XercesString encodingAttribute_;
    opc::model::XercesString versionAttribute_;
    opc::model::XercesString namespaceV1_;
    opc::model::XercesString platformAttributeV1_;
    opc::model::XercesString encodingAttributeV1_;
    std::u16string fileValue_;
    std::u16string linkValue_;
    std::u16string folderValue_;
    std::u16string version1Value_;
};

}  // namespace qxservices
}  // namespace opc
