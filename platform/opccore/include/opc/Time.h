#pragma once

#include <opc/Export.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

namespace opc {

/// The current time in UTC, to the microsecond.
OPCCORE_EXPORT boost::posix_time::ptime getCurrentTime();

/// XML Schema dateTime text in UTC with a trailing "Z" ("2024-05-01T12:30:00Z", fractional
/// seconds only when the time has them); empty for a special value.
OPCCORE_EXPORT std::u16string convertTimeToString(const boost::posix_time::ptime& time);

/// Reads every lexical xsd:dateTime form: fractional seconds, "Z", "+hh:mm"/"-hh:mm" offsets
/// (converted to UTC), no zone (read as UTC). not_a_date_time for anything else.
OPCCORE_EXPORT boost::posix_time::ptime convertStringToTime(const std::u16string& text);

}  // namespace opc
