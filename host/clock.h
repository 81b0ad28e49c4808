// The clock of the host: the local date and time of day that messages and
// idle deadlines use, and a monotonic time for elapsed-time limits, so that a
// change of the wall clock moves no deadline. The server is handed a Clock;
// tests hand it a FakeClock and set the time themselves.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// Days from 1970-01-01 to the given date of the Gregorian calendar
// (negative before it).
std::int64_t DaysFromEpoch(std::int64_t year, int month, int day);

// A date of the Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  int month, day;
};
// The date of a day counted from 1970-01-01: the inverse of DaysFromEpoch.
CivilDate DateOfDay(std::int64_t days);

class Clock {
 public:
  virtual ~Clock() = default;
  // Local date as mm-dd-yyyy.
  virtual std::string DateText() const = 0;
  // Local time of day as hh:mm:ss (24-hour clock).
  virtual std::string TimeText() const = 0;
  // Seconds since local midnight, with fractions (0 <= s < 86400).
  virtual double SecondsSinceMidnight() const = 0;
  // Seconds on a clock that only moves forward, to a few milliseconds; its
  // origin is arbitrary.
  virtual double MonotonicSeconds() const = 0;
  // Whole seconds since 1970-01-01 00:00:00 UTC now, for the dates of
  // protocols that speak in universal time.
  virtual std::int64_t UtcSeconds() const = 0;
};

// The host's real clock. The local date and time of the current second are
// worked out once per second (a time-zone conversion costs far more than
// reading the clock, and a transfer asks for the time on every chunk).
class SystemClock final : public Clock {
 public:
  std::string DateText() const override;
  std::string TimeText() const override;
  double SecondsSinceMidnight() const override;
  double MonotonicSeconds() const override;
  std::int64_t UtcSeconds() const override;

 private:
  struct LocalSecond {
    std::int64_t epochSecond = -1;  // the wall-clock second below stands for
    int month = 1, day = 1, year = 1970;
    int secondsOfDay = 0;
  };
  // The local calendar fields of the wall-clock second now; `fraction` the
  // part of the second gone by.
  const LocalSecond& Now(double& fraction) const;
  mutable LocalSecond cached_;
};

// A clock that stands still until a test moves it. Advance moves the time of
// day (wrapping at midnight, when the date moves on by one day) and the
// monotonic time together; SetTimeOfDay moves only the wall clock. Its date
// and time of day are taken as UTC too, so UtcSeconds follows them.
class FakeClock final : public Clock {
 public:
  FakeClock();
  void SetDate(int month, int day, int year);
  void SetTimeOfDay(int hours, int minutes, double seconds);
  void Advance(double seconds);

  std::string DateText() const override;
  std::string TimeText() const override;
  double SecondsSinceMidnight() const override;
  double MonotonicSeconds() const override;
  std::int64_t UtcSeconds() const override;

 private:
  int month_ = 1, day_ = 1, year_ = 2026;
  double secondsOfDay_ = 0;
  double monotonic_ = 1000;
};

}  // namespace tarnwick
