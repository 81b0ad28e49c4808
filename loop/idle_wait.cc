/*
 * Works out one wait in milliseconds from the driver's state, the time of day and a pending
 * repaint.
 */
#include "loop/idle_wait.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

constexpr int kBusyWaitMilliseconds = 50;
constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

int IdleWaitMilliseconds(bool driverHoldsConnections, double secondsSinceMidnight, int repaintDueMilliseconds) {
  int wait = kBusyWaitMilliseconds;
  if (!driverHoldsConnections) {
    double intoSecond = secondsSinceMidnight - std::floor(secondsSinceMidnight);
    // At 10.25 seconds this gives 750; rounding up keeps the wait from ending just short of the
    // new second.
    int untilNext = static_cast<int>(std::ceil((1 - intoSecond) * kMillisecondsPerSecond));
    wait = std::clamp(untilNext, 1, kMillisecondsPerSecond);
  }
  return repaintDueMilliseconds >= 0 ? std::min(wait, repaintDueMilliseconds) : wait;
}

}  // namespace tarnwick
