#pragma once

#include <opc/FileSystemOps.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Export.h>

#include <string>

/// Identifiers of the five platforms the product is built for, NUL-terminated ASCII, ended by
/// a null pointer: "tux64", "linux-arm-32", "dwn64", "win32", "win64".
extern QXSERVICES_EXPORT const char* const opc_arch[6];
/// The native-extension suffix of each platform, parallel to opc_arch: ".kdxa64",
/// ".kdxlinuxarm", ".kdxdwn64", ".kdxw32", ".kdxw64", then a null pointer.
extern QXSERVICES_EXPORT const char* const opc_kdx_ext[6];

namespace opc {
namespace qxservices {

/// The content type for the extension of path, or a copy of defaultType when the extension
/// has no row in the extension table.
///
/// ops only splits the extension off path (nothing is read from disk), and the extension is
/// compared exactly, case-sensitively, as ops.getExtension returns it. The table holds
/// "jpeg", "png", "gif", "bmp", "svg", "txt", "html", "k", "kvl" and "kdt" without a dot, and the
/// native-extension suffixes of opc_kdx_ext with theirs (giving the executable content type with
/// a "platform" parameter). With an accessor that returns extensions without their dot, as
/// opc::LocalFileSystemOps does, a native-extension file gets defaultType.
///
/// The table is built by the first call in the process, under a call-once flag, and kept for
/// the life of the process; thread-safe. A build that fails passes its exception on and the
/// next call builds again. Exceptions of getExtension and of content-type parsing pass
/// unchanged.
QXSERVICES_EXPORT opc::model::ContentType lookupContentType(opc::FileSystemOps& ops, const std::u16string& path,
                                                            const opc::model::ContentType& defaultType);

// The content types that the library names; each call parses its literal afresh.

/// "image/jpeg"
QXSERVICES_EXPORT opc::model::ContentType getJPEGContentType();
/// "image/png"
QXSERVICES_EXPORT opc::model::ContentType getPNGContentType();
/// "image/gif"
QXSERVICES_EXPORT opc::model::ContentType getGIFContentType();
/// "image/bmp"
QXSERVICES_EXPORT opc::model::ContentType getBMPContentType();
/// "image/svg+xml"
QXSERVICES_EXPORT opc::model::ContentType getSVGContentType();
/// "text/plain"
QXSERVICES_EXPORT opc::model::ContentType getTextContentType();
/// "text/html"
QXSERVICES_EXPORT opc::model::ContentType getHTMLContentType();
/// "application/vnd.quillex.keldar.code"
QXSERVICES_EXPORT opc::model::ContentType getKELDARCodeContentType();
/// "application/vnd.quillex.keldar.keldarExecutable"
QXSERVICES_EXPORT opc::model::ContentType getKELDARExecutableContentType();
/// "application/vnd.quillex.keldar.workspaceData"
QXSERVICES_EXPORT opc::model::ContentType getKELDARVariableDataContentType();
/// "application/vnd.quillex.keldar.filesystemDefault"
QXSERVICES_EXPORT opc::model::ContentType getKELDARDefaultContentType();

}  // namespace qxservices
}  // namespace opc
