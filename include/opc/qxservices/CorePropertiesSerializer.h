#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/Export.h>

namespace opc {
namespace qxservices {

class CoreProperties;

/// Reads and writes the extended core-properties part: content type, its friendly name and
/// KELDAR release of a CoreProperties, in an XML document that is validated against SCHEMA.
///
/// The schema is compiled once, at construction, into the parser's grammar cache. Calls on
/// one serializer share its parser and writer and must not overlap. Not copyable.
class QXSERVICES_EXPORT CorePropertiesSerializer {
public:
    static const char16_t* const NAMESPACE;
    static const char16_t* const COREPROPERTIES;
    static const char16_t* const CONTENTTYPE;
    static const char16_t* const CONTENTTYPEFRIENDLYNAME;
    static const char16_t* const KELDARRELEASE;
    /// The XML Schema of the part, one line of UTF-8 text.
    static const char* const SCHEMA;

    /// Throws opc::model::InvalidXMLSchema when the schema cannot be compiled.
    CorePropertiesSerializer();
    ~CorePropertiesSerializer();
    CorePropertiesSerializer(const CorePropertiesSerializer&) = delete;
    CorePropertiesSerializer& operator=(const CorePropertiesSerializer&) = delete;

    /// Reads and validates one document and stores its three values through the validating
    /// setters, in document order. Throws opc::model::InvalidPartContent for a document that
    /// is malformed or invalid (properties unchanged) and for a value that a setter refuses
    /// (the values before it stay stored). Nothing else of properties is touched.
    void load(opc::InputStream& in, CoreProperties& properties) const;
    /// Writes the three values as they stand, empty ones included. Throws
    /// opc::model::InvalidPartContent when the writer fails.
    void save(const CoreProperties& properties, opc::OutputStream& out) const;

private:
    opc::model::XercesGuard guard_;
    opc::model::XercesHelper::ParserPtr parser_;
    opc::model::XercesHelper::WriterPtr writer_;
    opc::model::XercesString namespace_;
    opc::model::XercesString coreProperties_;
    opc::model::XercesString contentType_;
    opc::model::XercesString contentTypeFriendlyName_;
    opc::model::XercesString keldarRelease_;
};

}  // namespace qxservices
}  // namespace opc
