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
std::int16_t SecondsField(const Clock& clock) {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(std::floor(clock.SecondsSinceMidnight())) % 60);
}

}  // namespace

void RestartIdleClock(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  s.idleMinute = MinuteOfDay(server.clock, server.config.timeoutftp);
  s.idleSecond = SecondsField(server.clock);
  s.idleDeadline = server.clock.MonotonicSeconds() + server.config.timeoutftp * kSecondsPerMinute;
}

bool IdleTimeIsUp(const Server& server, int slot) {
  const FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  if (s.idleMinute == -1 || server.config.timeoutftp < 0) return false;
  return server.clock.MonotonicSeconds() >= s.idleDeadline;
}

}  // namespace tarnwick
