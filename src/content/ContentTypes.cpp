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

// A fixed type, parsed the first time it is asked for; callers get copies, which cost less
// than parsing again. Each getter passes a lambda of a type of its own, so each gets a static.
template <typename Text>
const opc::model::ContentType& parsedOnce(Text text) {
    static const opc::model::ContentType type(text());
    return type;
}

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

opc::model::ContentType getJPEGContentType() { return parsedOnce([] { return u"image/jpeg"; }); }
opc::model::ContentType getPNGContentType() { return parsedOnce([] { return u"image/png"; }); }
opc::model::ContentType getGIFContentType() { return parsedOnce([] { return u"image/gif"; }); }
opc::model::ContentType getBMPContentType() { return parsedOnce([] { return u"image/bmp"; }); }
opc::model::ContentType getSVGContentType() { return parsedOnce([] { return u"image/svg+xml"; }); }
opc::model::ContentType getTextContentType() { return parsedOnce([] { return u"text/plain"; }); }
opc::model::ContentType getHTMLContentType() { return parsedOnce([] { return u"text/html"; }); }
opc::model::ContentType getKELDARCodeContentType() {
    return parsedOnce([] { return u"application/vnd.quillex.keldar.code"; });
}
opc::model::ContentType getKELDARExecutableContentType() { return parsedOnce([] { return executableType; }); }
opc::model::ContentType getKELDARVariableDataContentType() {
    return parsedOnce([] { return u"application/vnd.quillex.keldar.workspaceData"; });
}
opc::model::ContentType getKELDARDefaultContentType() {
    return parsedOnce([] { return u"application/vnd.quillex.keldar.filesystemDefault"; });
}

}  // namespace qxservices
}  // namespace opc
