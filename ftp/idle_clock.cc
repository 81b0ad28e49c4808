#include "ftp/idle_clock.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "core/server.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr double kSecondsPerMinute = 60;

// The seconds field of the time of day hh:mm:ss.
std::int16_t SecondsField(double secondsSinceMidnight) {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(std::floor(secondsSinceMidnight)) % 60);
}

}  // namespace

void RestartIdleClock(Server& server, int slot) { RestartIdleClock(server, slot, server.clock.MonotonicSeconds()); }

void RestartIdleClock(Server& server, int slot, double monotonicNow) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  // Both stamps from one reading, so they cannot straddle a second; within
  // the second they were taken in (a transfer restarts the clock on every
  // chunk) they stand as they are.
  double timeOfDay = server.clock.SecondsSinceMidnight();
  auto second = static_cast<std::int32_t>(std::floor(timeOfDay));
  if (second != s.idleStampSecond || s.idleMinute == -1) {
    s.idleStampSecond = second;
    s.idleMinute = MinuteOfDay(timeOfDay, server.config.timeoutftp);
    s.idleSecond = SecondsField(timeOfDay);
  }
  s.idleDeadline = monotonicNow + server.config.timeoutftp * kSecondsPerMinute;
}

bool IdleTimeIsUp(const Server& server, int slot) {
  const FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  if (s.idleMinute == -1 || server.config.timeoutftp < 0) return false;
  return server.clock.MonotonicSeconds() >= s.idleDeadline;
}

}  // namespace tarnwick
