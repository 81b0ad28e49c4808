#include "host/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace tarnwick {
namespace {

TEST(FakeClock, AdvanceMovesTheTimeOfDayAcrossMidnightAndTheDate) {
  struct Case {
    int month, day, year, hours, minutes;
    double seconds, advance;
    const char* date;
    const char* time;
  };
  const Case kCases[] = {
      {12, 31, 2026, 23, 59, 59.5, 1, "01-01-2027", "00:00:00"},
      {2, 28, 2028, 23, 0, 0, 3600, "02-29-2028", "00:00:00"},  // leap year
      {2, 28, 2027, 23, 0, 0, 3600, "03-01-2027", "00:00:00"},
      {6, 1, 2026, 9, 5, 7.9, 0, "06-01-2026", "09:05:07"},  // fractions are cut, not rounded
  };
  for (const Case& c : kCases) {
    FakeClock clock;
    clock.SetDate(c.month, c.day, c.year);
    clock.SetTimeOfDay(c.hours, c.minutes, c.seconds);
    clock.Advance(c.advance);
    EXPECT_EQ(clock.DateText(), c.date) << c.date;
    EXPECT_EQ(clock.TimeText(), c.time) << c.time;
  }
}

// Elapsed-time limits use the monotonic time: a step of the wall clock (a
// daylight-saving change, a correction) must move no deadline.
TEST(FakeClock, SettingTheWallClockLeavesTheMonotonicTime) {
  FakeClock clock;
  double start = clock.MonotonicSeconds();
  clock.SetTimeOfDay(3, 0, 0);
  clock.SetTimeOfDay(2, 0, 0);  // back an hour
  EXPECT_EQ(clock.MonotonicSeconds(), start);
  clock.Advance(30);
  EXPECT_EQ(clock.MonotonicSeconds(), start + 30);
  EXPECT_EQ(clock.SecondsSinceMidnight(), 2 * 3600 + 30);
}

TEST(FakeClock, UtcSecondsFollowTheDateAndTimeOfDay) {
  struct Case {
    int month, day, year, hours, minutes;
    double seconds;
    std::int64_t utc;
  };
  const Case kCases[] = {
      {1, 1, 1970, 0, 0, 0, 0},
      {11, 6, 1994, 8, 49, 37.9, 784111777},   // fractions are cut
      {2, 29, 2028, 12, 0, 0, 1835438400},     // leap day
      {3, 1, 2100, 0, 0, 0, 4107542400},       // 2100 is no leap year
  };
  for (const Case& c : kCases) {
    FakeClock clock;
    clock.SetDate(c.month, c.day, c.year);
    clock.SetTimeOfDay(c.hours, c.minutes, c.seconds);
    EXPECT_EQ(clock.UtcSeconds(), c.utc) << c.utc;
  }
  FakeClock clock;
  clock.SetDate(12, 31, 2026);
  clock.SetTimeOfDay(23, 59, 59);
  std::int64_t before = clock.UtcSeconds();
  clock.Advance(2);  // across midnight and the year
  EXPECT_EQ(clock.UtcSeconds(), before + 2);
}

// Day numbers and calendar dates, both ways: the epoch, the days around it,
// leap days of a century year that is one and of one that is not, the last
// day of year 9999.
TEST(CalendarDays, DateOfDayInvertsDaysFromEpoch) {
  struct Case {
    std::int64_t year;
    int month, day;
    std::int64_t days;
  };
  const Case kCases[] = {{1970, 1, 1, 0},        {1969, 12, 31, -1},     {2000, 2, 29, 11016},
                         {2000, 3, 1, 11017},    {1900, 3, 1, -25508},   {2026, 12, 26, 20813},
                         {9999, 12, 31, 2932896}};
  for (const Case& c : kCases) {
    EXPECT_EQ(DaysFromEpoch(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    CivilDate date = DateOfDay(c.days);
    EXPECT_EQ(date.year, c.year) << c.days;
    EXPECT_EQ(date.month, c.month) << c.days;
    EXPECT_EQ(date.day, c.day) << c.days;
  }
}

TEST(SystemClock, GivesDateTimeAndAForwardMonotonicTime) {
  SystemClock clock;
  EXPECT_EQ(clock.DateText().size(), 10u);
  EXPECT_EQ(clock.DateText()[2], '-');
  EXPECT_EQ(clock.TimeText().size(), 8u);
  double seconds = clock.SecondsSinceMidnight();
  EXPECT_GE(seconds, 0);
  EXPECT_LT(seconds, 86400);
  std::int64_t utc = clock.UtcSeconds();
  std::int64_t wall = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(std::abs(utc - wall), 1);
  double first = clock.MonotonicSeconds();
  EXPECT_GE(clock.MonotonicSeconds(), first);
}

}  // namespace
}  // namespace tarnwick
