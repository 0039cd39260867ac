#include "content/ExtensionTable.h"

#include <opc/Text.h>
#include <opc/qxservices/ContentTypes.h>

#include <memory>

const char* const opc_arch[6] = {"tux64", "linux-arm-32", "dwn64", "win32", "win64", nullptr};
const char* const opc_kdx_ext[6] = {".kdxa64", ".kdxlinuxarm", ".kdxdwn64", ".kdxw32", ".kdxw64", nullptr};

namespace opc {
namespace qxservices {

namespace {

const char16_t* const executableType = u"application/vnd.quillex.keldar.keldarExecutable";

// Zero at load. The table is never freed, so lookups stay valid while other statics are
// destroyed at exit.
boost::once_flag extensionTableOnce = BOOST_ONCE_INIT;
const detail::ExtensionTable* extensionTable = nullptr;

std::u16string canonical(const char16_t* contentType) { return opc::model::ContentType(contentType).toString(); }

}  // namespace

namespace detail {

void fillExtensionTable(ExtensionTable& table) {
    static const struct {
        const char16_t* extension;
        const char16_t* contentType;
    } plainRows[] = {
        {u"jpeg", u"image/jpeg"},
        {u"png", u"image/png"},
        {u"gif", u"image/gif"},
        {u"bmp", u"image/bmp"},
        {u"svg", u"image/svg+xml"},
        {u"txt", u"text/plain"},
        {u"html", u"text/html"},
        {u"k", u"text/plain"},
        {u"kvl", u"application/vnd.quillex.keldar.code"},
        {u"kdt", u"application/vnd.quillex.keldar.workspaceData"},
    };
    for (const auto& row : plainRows) {
        table.emplace(row.extension, canonical(row.contentType));
    }
    // The terminating null pointers of the exported tables are not rows.
    for (int i = 0; i < 5; ++i) {
        table.emplace(opc::toString(opc_kdx_ext[i], true),
                      canonical(executableType) + u";platform=" + opc::toString(opc_arch[i], true));
    }
}

const ExtensionTable& getOnceBuiltTable(boost::once_flag& once, const ExtensionTable*& slot,
                                        ExtensionTableFill fill) {
    boost::call_once(once, [&slot, fill] {
        auto table = std::make_unique<ExtensionTable>();
        fill(*table);
        slot = table.release();
    });
    return *slot;
}

}  // namespace detail

opc::model::ContentType lookupContentType(opc::FileSystemOps& ops, const std::u16string& path,
                                          const opc::model::ContentType& defaultType) {
    const std::u16string extension = ops.getExtension(path);
    const detail::ExtensionTable& table =
        detail::getOnceBuiltTable(extensionTableOnce, extensionTable, &detail::fillExtensionTable);
    const auto row = table.find(extension);
    if (row == table.end()) {
        return defaultType;
    }
    // Files come in runs of one type: the row parsed last is mostly the one asked for.
    thread_local const std::u16string* lastRow = nullptr;
    thread_local std::unique_ptr<opc::model::ContentType> lastType;
    if (lastRow != &row->second || !lastType) {
        lastType = std::make_unique<opc::model::ContentType>(row->second);
        lastRow = &row->second;
    }
    return *lastType;
}

// Each type is parsed once; callers get copies, which are cheaper than parsing again.
opc::model::ContentType getJPEGContentType() {
    static const opc::model::ContentType type(u"image/jpeg");
    return type;
}
opc::model::ContentType getPNGContentType() {
    static const opc::model::ContentType type(u"image/png");
    return type;
}
opc::model::ContentType getGIFContentType() {
    static const opc::model::ContentType type(u"image/gif");
    return type;
}
opc::model::ContentType getBMPContentType() {
    static const opc::model::ContentType type(u"image/bmp");
    return type;
}
opc::model::ContentType getSVGContentType() {
    static const opc::model::ContentType type(u"image/svg+xml");
    return type;
}
opc::model::ContentType getTextContentType() {
    static const opc::model::ContentType type(u"text/plain");
    return type;
}
opc::model::ContentType getHTMLContentType() {
    static const opc::model::ContentType type(u"text/html");
    return type;
}
opc::model::ContentType getKELDARCodeContentType() {
    static const opc::model::ContentType type(u"application/vnd.quillex.keldar.code");
    return type;
}
opc::model::ContentType getKELDARExecutableContentType() {
    static const opc::model::ContentType type(executableType);
    return type;
}
opc::model::ContentType getKELDARVariableDataContentType() {
    static const opc::model::ContentType type(u"application/vnd.quillex.keldar.workspaceData");
    return type;
}
opc::model::ContentType getKELDARDefaultContentType() {
    static const opc::model::ContentType type(u"application/vnd.quillex.keldar.filesystemDefault");
    return type;
}

}  // namespace qxservices
}  // namespace opc
