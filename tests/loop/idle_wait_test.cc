#include "loop/idle_wait.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(IdleWaitMilliseconds, FiftyWhileConnectedElseUntilTheClocksNextSecond) {
  struct Case {
    bool connected;
    double secondsSinceMidnight;
    int milliseconds;
  };
  const Case kCases[] = {
      {true, 100.25, 50},
      {true, 100.999, 50},
      {false, 100.25, 750},
      {false, 100.0, 1000},     // a whole second just began: wait for the next
      {false, 100.9999, 1},     // never 0, which would spin
      {false, 86399.5, 500},    // the last second of the day
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IdleWaitMilliseconds(c.connected, c.secondsSinceMidnight), c.milliseconds)
        << c.connected << " " << c.secondsSinceMidnight;
  }
}

}  // namespace
}  // namespace tarnwick::testing
