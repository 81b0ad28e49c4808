#include "host/clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tarnwick {
namespace {

struct LocalNow {
  std::tm tm{};
  double fraction = 0;
};

LocalNow ReadLocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &now.tm);
  now.fraction = ts.tv_nsec / 1e9;
  return now;
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

std::string FormatDate(int month, int day, int year) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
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

std::string SystemClock::DateText() const {
  LocalNow now = ReadLocalNow();
  return FormatDate(now.tm.tm_mon + 1, now.tm.tm_mday, now.tm.tm_year + 1900);
}

std::string SystemClock::TimeText() const {
  LocalNow now = ReadLocalNow();
  return FormatTime(now.tm.tm_hour * 3600 + now.tm.tm_min * 60 + now.tm.tm_sec);
}

double SystemClock::SecondsSinceMidnight() const {
  LocalNow now = ReadLocalNow();
  return now.tm.tm_hour * 3600 + now.tm.tm_min * 60 + now.tm.tm_sec + now.fraction;
}

double SystemClock::MonotonicSeconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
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

}  // namespace tarnwick
