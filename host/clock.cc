#include "host/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace tarnwick {
namespace {

std::string TwoDigits(int value) {
  value %= 100;
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

std::string FormatDate(int month, int day, int year) {
  // Four digits for the years the clock can show (0 to 9999).
  year = std::clamp(year, 0, 9999);
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year / 100) + TwoDigits(year % 100);
}

std::string FormatTime(double secondsOfDay) {
  int whole = static_cast<int>(std::floor(secondsOfDay));
  return TwoDigits(whole / 3600) + ":" + TwoDigits(whole / 60 % 60) + ":" + TwoDigits(whole % 60);
}

int DaysInMonth(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::int64_t DaysFromEpoch(std::int64_t year, int month, int day) {
  // Years counted from March, so the leap day ends a year; 400-year eras of
  // 146097 days each.
  std::int64_t y = month <= 2 ? year - 1 : year;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate DateOfDay(std::int64_t days) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

const SystemClock::LocalSecond& SystemClock::Now(double& fraction) const {
  // The coarse wall clock (a few milliseconds of resolution) is plenty for a
  // time of day shown and logged to the second, and much cheaper to read:
  // a running transfer reads it for every chunk.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  fraction = static_cast<double>(ts.tv_nsec) / 1e9;
  if (ts.tv_sec != cached_.epochSecond) {
    std::tm tm{};
    time_t seconds = ts.tv_sec;
    localtime_r(&seconds, &tm);
    cached_.epochSecond = ts.tv_sec;
    cached_.month = tm.tm_mon + 1;
    cached_.day = tm.tm_mday;
    cached_.year = tm.tm_year + 1900;
    cached_.secondsOfDay = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  }
  return cached_;
}

std::string SystemClock::DateText() const {
  double fraction = 0;
  const LocalSecond& now = Now(fraction);
  return FormatDate(now.month, now.day, now.year);
}

std::string SystemClock::TimeText() const {
  double fraction = 0;
  return FormatTime(Now(fraction).secondsOfDay);
}

double SystemClock::SecondsSinceMidnight() const {
  double fraction = 0;
  int whole = Now(fraction).secondsOfDay;
  return whole + fraction;
}

double SystemClock::MonotonicSeconds() const {
  // The coarse clock (a few milliseconds of resolution, a fifth of the cost
  // to read): what it times runs from milliseconds to minutes, and a
  // transfer reads it on every pass.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t SystemClock::UtcSeconds() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

FakeClock::FakeClock() = default;

void FakeClock::SetDate(int month, int day, int year) {
  month_ = month;
  day_ = day;
  year_ = year;
}

void FakeClock::SetTimeOfDay(int hours, int minutes, double seconds) {
  secondsOfDay_ = hours * 3600 + minutes * 60 + seconds;
}

void FakeClock::Advance(double seconds) {
  monotonic_ += seconds;
  secondsOfDay_ += seconds;
  while (secondsOfDay_ >= 86400) {
    secondsOfDay_ -= 86400;
    if (++day_ > DaysInMonth(month_, year_)) {
      day_ = 1;
      if (++month_ > 12) {
        month_ = 1;
        ++year_;
      }
    }
  }
}

std::string FakeClock::DateText() const { return FormatDate(month_, day_, year_); }
std::string FakeClock::TimeText() const { return FormatTime(secondsOfDay_); }
double FakeClock::SecondsSinceMidnight() const { return secondsOfDay_; }
double FakeClock::MonotonicSeconds() const { return monotonic_; }
std::int64_t FakeClock::UtcSeconds() const {
  return DaysFromEpoch(year_, month_, day_) * 86400 + static_cast<std::int64_t>(secondsOfDay_);
}

}  // namespace tarnwick
