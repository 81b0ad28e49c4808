// Dates as HTTP writes them: "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate),
// for Last-Modified and Date, and read back from If-Modified-Since and
// If-Range, where older clients may still send the two obsolete forms
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The IMF-fixdate of `utcSeconds` (seconds since 1970-01-01 00:00:00 UTC).
// Years outside 0..9999 are written as the nearest of the two.
std::string FormatHttpDate(std::int64_t utcSeconds);

// Reads an IMF-fixdate, an RFC 850 date or an asctime date, exactly as
// HTTP writes them (the day name is not checked against the date). False
// for anything else: another layout, a field out of range (a 31st of
// April, hour 24), text around the date. A two-digit year below 70 is
// taken as 20yy, others as 19yy.
bool ParseHttpDate(std::string_view text, std::int64_t& utcSeconds);

}  // namespace tarnwick
