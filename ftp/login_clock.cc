/*
 * Sets a deadline in the slot and compares it with the monotonic clock for as long as the slot's
 * state is one of those before login.
 */
#include "ftp/login_clock.h"

#include <cstddef>

#include "core/server.h"

namespace tarnwick {
namespace {

bool LoggingIn(FtpState state) {
  return state == FtpState::kAwaitingLogin || state == FtpState::kCheckingPassword ||
         state == FtpState::kRefusingLogin;
}

}  // namespace

void StartLoginClock(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  s.loginDeadline = server.clock.MonotonicSeconds() + server.config.timeoutlogin;
}

bool LoginTimeIsUp(const Server& server, int slot) {
  const FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  // The state is tested first because loginDeadline keeps its old value after a login and would
  // otherwise fall due.
  if (!LoggingIn(s.state) || server.config.timeoutlogin <= 0) return false;
  return server.clock.MonotonicSeconds() >= s.loginDeadline;
}

}  // namespace tarnwick
