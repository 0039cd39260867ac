/*
 * Gives the build's version and date texts fixed C names; the two version names hold the address
 * of one array.
 */
#include <opc/qxservices/Version.h>

#include "BuildInfo.h"

namespace {
constexpr char kVersion[] = QXSERVICES_VERSION_TEXT;
constexpr char kBuildDate[] = QXSERVICES_BUILD_DATE_TEXT;
}  // namespace

extern "C" {
const char* const _libqxopcqxservices_version = kVersion;
const char* const _libqxopcqxservices_build_date = kBuildDate;
const char* const libqxopcqxservices_version = kVersion;
}
