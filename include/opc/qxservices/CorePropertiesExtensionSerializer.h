#pragma once

#include <opc/InputStream.h>
#include <opc/OutputStream.h>
#include <opc/model/XercesHelper.h>
#include <opc/qxservices/Export.h>

namespace opc {
namespace qxservices {

class CoreProperties;

/// Reads and writes the core-properties extension part, which carries the KELDAR version of
/// a CoreProperties. The part has no schema: a document is accepted when its root's tag
/// name is exactly "qxcoreProperties" (no prefix, any namespace).
///
/// Calls on one serializer share its parser and writer and must not overlap. Not copyable.
class QXSERVICES_EXPORT CorePropertiesExtensionSerializer {
public:
    static const char16_t* const NAMESPACE;
    static const char16_t* const COREPROPERTIES;
    static const char16_t* const KELDARVERSION;

    CorePropertiesExtensionSerializer();
    ~CorePropertiesExtensionSerializer();
    CorePropertiesExtensionSerializer(const CorePropertiesExtensionSerializer&) = delete;
    CorePropertiesExtensionSerializer& operator=(const CorePropertiesExtensionSerializer&) = delete;

    /// Stores the document's version, when it has one, through setKELDARVersion. Throws
    /// opc::model::InvalidPartContent for a malformed document, a wrong root or a refused
    /// version; properties is then unchanged.
    void load(opc::InputStream& in, CoreProperties& properties) const;
    /// Writes the root, with a version element only when the version is set. Throws
    /// opc::model::InvalidPartContent when the writer fails.
    void save(const CoreProperties& properties, opc::OutputStream& out) const;

private:
    opc::model::XercesGuard guard_;
    opc::model::XercesHelper::ParserPtr parser_;
    opc::model::XercesHelper::WriterPtr writer_;
    opc::model::XercesString namespace_;
    opc::model::XercesString coreProperties_;
    opc::model::XercesString keldarVersion_;
};

}  // namespace qxservices
}  // namespace opc
