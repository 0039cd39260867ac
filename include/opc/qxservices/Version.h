#pragma once

#include <opc/qxservices/Export.h>

// The library's build information, NUL-terminated 8-bit texts.
extern "C" {
/// The version: <digit>.<digit>.<digit>.<build number of six or more digits>.
QXSERVICES_EXPORT extern const char* const _libqxopcqxservices_version;
/// The build date, ISO 8601 in UTC.
QXSERVICES_EXPORT extern const char* const _libqxopcqxservices_build_date;
/// The same text as _libqxopcqxservices_version.
QXSERVICES_EXPORT extern const char* const libqxopcqxservices_version;
}
