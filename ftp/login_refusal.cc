/*
 * Holds back password guessing by address. A failed password is counted under the peer address of
 * the control connection; a later login attempt asks the same counter and, while a refusal runs,
 * is parked in the slot's state with a due time. The waiting step then compares that time with the
 * clock on each call and sends the failure reply once it is reached.
 */
#include "ftp/login_refusal.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "core/log.h"
#include "core/login_failures.h"
#include "core/server.h"
#include "ftp/check_login.h"
#include "ftp/ftp_log_line.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

LoginFailureRule RuleOf(const ServerConfig& config) {
  return LoginFailureRule{config.loginfailures, static_cast<double>(config.loginwindow)};
}

}  // namespace

void CountLoginFailure(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::string peer = server.net.TcpPeerAddress(s.controlHandle);
  double refusal = server.loginFailures.CountFailure(peer, server.clock.MonotonicSeconds(), RuleOf(server.config));
  // Zero or less means that this failure began no refusal, so nothing is logged.
  if (refusal <= 0) return;
  // Rounded up, so a refusal of 59.2 s is logged as 60 and a fraction of a second never as 0.
  auto seconds = static_cast<std::int32_t>(std::ceil(refusal));
  LogMessage(server, LogTimeStamp(server) + " FTP logins from " + peer + " refused for " + PlainDigits(seconds) +
                         " s after " + PlainDigits(server.config.loginfailures) + " failures");
}

bool RefuseLoginFromAddress(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  double now = server.clock.MonotonicSeconds();
  std::string peer = server.net.TcpPeerAddress(s.controlHandle);
  if (server.loginFailures.RefusalSecondsLeft(peer, now, RuleOf(server.config)) <= 0) return false;
  s.state = FtpState::kRefusingLogin;
  s.refusalDue = now + server.config.logindelay;
  // With logindelay 0 refusalDue equals `now`, which the monotonic clock has already reached, so
  // this call sends the reply and leaves kRefusingLogin again.
  AwaitLoginRefusal(server, slot);  // no delay: refused at once
  return true;
}

void AwaitLoginRefusal(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  if (server.clock.MonotonicSeconds() < s.refusalDue) return;
  s.state = FtpState::kAwaitingLogin;
  SendLoginFailed(server, slot);
}

}  // namespace tarnwick
