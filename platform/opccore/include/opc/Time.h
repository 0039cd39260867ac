#pragma once

#include <opc/Export.h>

#include <boost/date_time/posix_time/ptime.hpp>

#include <string>

namespace opc {

/// The current time in UTC, to the microsecond.
OPCCORE_EXPORT boost::posix_time::ptime getCurrentTime();

/// XML Schema dateTime text in UTC with a trailing "Z" ("2024-05-01T12:30:00Z", fractional
/// seconds only when the time has them, without trailing zeros: "...T12:30:00.25Z"); empty
/// for a special value. convertStringToTime reads it back to the same time.
OPCCORE_EXPORT std::u16string convertTimeToString(const boost::posix_time::ptime& time);

/// Reads every lexical xsd:dateTime form: a year of four or more digits, fractional seconds
/// of any length (digits past the microsecond are dropped), "Z", "+hh:mm"/"-hh:mm" offsets
/// up to 14:00 (converted to UTC), no zone (read as UTC), and 24:00:00 as the next day's
/// midnight. White space around the text is ignored, as the schema type collapses it.
/// not_a_date_time for anything else: other text, fields out of range (month 13, 30
/// February, 23:60), and times a ptime cannot hold (negative years, years outside
/// 1400..9999, also after the shift to UTC).
OPCCORE_EXPORT boost::posix_time::ptime convertStringToTime(const std::u16string& text);

}  // namespace opc
