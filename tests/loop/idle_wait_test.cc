#include "loop/idle_wait.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(IdleWaitMilliseconds, FiftyWhileConnectedElseUntilTheClocksNextSecondOrAHeldBackRepaint) {
  constexpr int kNoRepaint = -1;
  struct Case {
    bool connected;
    double secondsSinceMidnight;
    int repaintDue;
    int milliseconds;
  };
  const Case kCases[] = {
      {true, 100.25, kNoRepaint, 50},
      {true, 100.999, kNoRepaint, 50},
      {false, 100.25, kNoRepaint, 750},
      {false, 100.0, kNoRepaint, 1000},     // a whole second just began: wait for the next
      {false, 100.9999, kNoRepaint, 1},     // never 0, which would spin
      {false, 86399.5, kNoRepaint, 500},    // the last second of the day
      // A screen held back by the terminal's repaint pace (a key's effect)
      // is painted when due, not at the next second.
      {false, 100.0, 20, 20},
      {false, 100.0, 0, 0},
      {true, 100.25, 33, 33},
      {true, 100.25, 80, 50},
      {false, 100.75, 33, 33},
      {false, 100.98, 33, 20},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IdleWaitMilliseconds(c.connected, c.secondsSinceMidnight, c.repaintDue), c.milliseconds)
        << c.connected << " " << c.secondsSinceMidnight << " " << c.repaintDue;
  }
}

}  // namespace
}  // namespace tarnwick::testing
