/*
 * Converts between seconds since 1970 and the date texts of HTTP. For reading, each of the three
 * layouts has a parser that moves one cursor through the text with small readers, which advance it
 * only past what they matched. The fields then go to Combine, which checks them against the
 * calendar and computes the seconds. Writing splits the seconds into a day number and a time of
 * day and builds the fixed layout from them.
 */
#include "http/http_date.h"

#include <algorithm>
#include <array>

#include "host/clock.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstDayOfYear0 = -719528;     // 0000-01-01
constexpr std::int64_t kLastSecondOfYear9999 = 253402300799;  // 9999-12-31 23:59:59
// The tables start at Thursday because FormatHttpDate uses the day number modulo 7 as index, and
// day 0 was a Thursday.
constexpr std::array<std::string_view, 7> kDayNames = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 7> kLongDayNames = {"Thursday", "Friday", "Saturday", "Sunday",
                                                           "Monday",   "Tuesday", "Wednesday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `at`, moving past them.
bool ReadDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // A sign or blank is refused like any other non-digit. On failure the cursor stays, but value
  // may hold the digits read so far.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool ReadText(std::string_view text, std::size_t& at, std::string_view expected) {
  // Near the end substr returns a shorter piece, which then compares unequal. The cursor must not
  // exceed the text's size, or substr throws; it moves only past text that was there.
  if (text.substr(at, expected.size()) != expected) return false;
  at += expected.size();
  return true;
}

// One of `names` at `at` (case as written); its index, or -1.
template <std::size_t N>
int ReadName(std::string_view text, std::size_t& at, const std::array<std::string_view, N>& names) {
  // The first match can be taken because no name in a table is the beginning of another one in it.
  for (std::size_t i = 0; i < N; ++i) {
    if (ReadText(text, at, names[i])) return static_cast<int>(i);
  }
  return -1;
}

// "hh:mm:ss" at `at`.
bool ReadTimeOfDay(std::string_view text, std::size_t& at, int& seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, at, 2, hour) || !ReadText(text, at, ":") || !ReadDigits(text, at, 2, minute) ||
      !ReadText(text, at, ":") || !ReadDigits(text, at, 2, second)) {
    return false;
  }
  // A leap second (60) is allowed by the formats; it counts as the next one.
  if (hour > 23 || minute > 59 || second > 60) return false;
  // 23:59:60 gives 86400, which Combine carries into 00:00:00 of the next day.
  seconds = hour * 3600 + minute * 60 + second;
  return true;
}

bool Combine(std::int64_t year, int month, int day, int seconds, std::int64_t& utcSeconds) {
  // The month is tested before DaysInMonth is called with it. The output is written only when the
  // whole date is valid.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  utcSeconds = DaysFromEpoch(year, month, day) * kSecondsPerDay + seconds;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ParseFixdate(std::string_view text, std::int64_t& utcSeconds) {
  std::size_t at = 0;
  int day = 0, year = 0, seconds = 0;
  if (ReadName(text, at, kDayNames) < 0 || !ReadText(text, at, ", ") || !ReadDigits(text, at, 2, day) ||
      !ReadText(text, at, " ")) {
    return false;
  }
  int month = ReadName(text, at, kMonthNames);
  if (month < 0 || !ReadText(text, at, " ") || !ReadDigits(text, at, 4, year) || !ReadText(text, at, " ") ||
      !ReadTimeOfDay(text, at, seconds) || !ReadText(text, at, " GMT") || at != text.size()) {
    return false;
  }
  // ReadName counts from 0 and Combine expects months from 1, hence the increment.
  return Combine(year, month + 1, day, seconds, utcSeconds);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool ParseRfc850(std::string_view text, std::int64_t& utcSeconds) {
  std::size_t at = 0;
  int day = 0, year = 0, seconds = 0;
  if (ReadName(text, at, kLongDayNames) < 0 || !ReadText(text, at, ", ") || !ReadDigits(text, at, 2, day) ||
      !ReadText(text, at, "-")) {
    return false;
  }
  int month = ReadName(text, at, kMonthNames);
  if (month < 0 || !ReadText(text, at, "-") || !ReadDigits(text, at, 2, year) || !ReadText(text, at, " ") ||
      !ReadTimeOfDay(text, at, seconds) || !ReadText(text, at, " GMT") || at != text.size()) {
    return false;
  }
  // 69 becomes 2069 and 70 becomes 1970.
  return Combine(year < 70 ? 2000 + year : 1900 + year, month + 1, day, seconds, utcSeconds);
}

// "Sun Nov  6 08:49:37 1994" (a day below 10 after a blank)
bool ParseAsctime(std::string_view text, std::int64_t& utcSeconds) {
  std::size_t at = 0;
  int day = 0, year = 0, seconds = 0;
  if (ReadName(text, at, kDayNames) < 0 || !ReadText(text, at, " ")) return false;
  int month = ReadName(text, at, kMonthNames);
  if (month < 0 || !ReadText(text, at, " ")) return false;
  // The separating blank is already consumed, so another one here stands for the missing tens
  // digit: "Nov  6" against "Nov 16".
  if (at < text.size() && text[at] == ' ') {
    ++at;
    if (!ReadDigits(text, at, 1, day)) return false;
  } else if (!ReadDigits(text, at, 2, day)) {
    return false;
  }
  if (!ReadText(text, at, " ") || !ReadTimeOfDay(text, at, seconds) || !ReadText(text, at, " ") ||
      !ReadDigits(text, at, 4, year) || at != text.size()) {
    return false;
  }
  return Combine(year, month + 1, day, seconds, utcSeconds);
}

}  // namespace

std::string FormatHttpDate(std::int64_t utcSeconds) {
  std::int64_t first = kFirstDayOfYear0 * kSecondsPerDay;
  // The clamp also keeps the year within the four digits written below.
  utcSeconds = std::clamp(utcSeconds, first, kLastSecondOfYear9999);
  std::int64_t days = utcSeconds / kSecondsPerDay;
  std::int64_t secondsOfDay = utcSeconds % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 need a correction: -1 gives day 0 and
  // remainder -1, which become day -1 and 86399, the last second of 1969.
  if (secondsOfDay < 0) {
    secondsOfDay += kSecondsPerDay;
    --days;
  }
  CivilDate date = DateOfDay(days);
  std::int64_t weekday = days % 7;  // 1970-01-01 was a Thursday
  // Day -1 gives index 6, "Wed", the weekday of 1969-12-31.
  if (weekday < 0) weekday += 7;
  // Written digit by digit: every answer carries one or two dates, and a
  // formatted print costs more than the rest of the header together.
  std::string text;
  text.reserve(29);
  // Fills the buffer from the last digit backwards, padding with zeros, so 6 with a count of 2
  // becomes "06". The count may not exceed the buffer's 4 characters, and the value must not be
  // negative.
  auto digits = [&text](std::int64_t value, int count) {
    char buffer[4];
    for (int i = count - 1; i >= 0; --i, value /= 10) buffer[i] = static_cast<char>('0' + value % 10);
    text.append(buffer, static_cast<std::size_t>(count));
  };
  text += kDayNames[static_cast<std::size_t>(weekday)];
  text += ", ";
  digits(date.day, 2);
  text += ' ';
  text += kMonthNames[static_cast<std::size_t>(date.month - 1)];
  text += ' ';
  digits(date.year, 4);
  text += ' ';
  digits(secondsOfDay / 3600, 2);
  text += ':';
  // For 31777 seconds, 529 full minutes leave 49 after the hours are taken out, giving 08:49:37.
  digits(secondsOfDay / 60 % 60, 2);
  text += ':';
  digits(secondsOfDay % 60, 2);
  text += " GMT";
  return text;
}

bool ParseHttpDate(std::string_view text, std::int64_t& utcSeconds) {
  // The layouts already differ right after the day name, so at most one parser can succeed. A
  // failed attempt leaves utcSeconds untouched.
  return ParseFixdate(text, utcSeconds) || ParseRfc850(text, utcSeconds) || ParseAsctime(text, utcSeconds);
}

}  // namespace tarnwick
