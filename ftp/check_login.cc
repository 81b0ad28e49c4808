#include "ftp/check_login.h"

#include <cstddef>
#include <string>

#include "core/server.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_replies.h"
#include "host/ascii_text.h"
#include "host/password_hash.h"

namespace tarnwick {
namespace {

constexpr std::int16_t kMaxFailedLogins = 3;
constexpr std::string_view kAnyPassword = "*";

// The first account in file order with this name whose password is "*",
// is the given one, or is a hash of it; nullptr when none.
const FtpUser* FindAccount(const Server& server, std::string_view name, std::string_view password) {
  for (const FtpUser& user : server.users) {
    if (user.name.empty() || user.name != name) continue;
    if (user.password == kAnyPassword || PasswordMatches(user.password, password)) return &user;
  }
  return nullptr;
}

void CheckPassword(Server& server, int slot, FtpSlot& s, const FtpCommand& command) {
  // The password itself is never logged, shown or sent back.
  LogFtpEvent(server, slot, "PASS " + std::string(kPasswordMask));
  const FtpUser* account = FindAccount(server, s.userName, command.argument);
  if (account != nullptr) {
    s.state = FtpState::kLoggedIn;
    s.rootDir = account->rootDir;
    s.permissions = account->permissions;
    s.currentDir.assign(1, '\\');
    server.net.SendLine(s.controlHandle, kLoggedIn);
    return;
  }
  server.net.SendLine(s.controlHandle, kLoginFailed);
  ++s.failedLogins;
  if (s.failedLogins >= kMaxFailedLogins) {
    server.net.SendLine(s.controlHandle, kTooManyLogins);
    server.net.SendLine(s.controlHandle, kGoodbye);
    server.net.TcpClose(s.controlHandle);
    s.state = FtpState::kClosing;
  }
}

}  // namespace

void CheckLogin(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  if (command.line.empty()) return;
  // The first line of a session empties a rename path left by the slot's
  // previous session.
  if (command.verb != "RNFR" && command.verb != "RNTO") s.renameFrom.clear();

  if (command.verb == "ACCT") {
    server.net.SendLine(s.controlHandle, kAcctObsolete);
  } else if (command.verb == "USER") {
    s.userName = LowerCase(command.argument);
    server.net.SendLine(s.controlHandle, UserOkayReply(s.userName));
    LogFtpEvent(server, slot, "USER " + command.argument);
  } else if (command.verb == "PASS") {
    if (s.userName.empty()) {
      server.net.SendLine(s.controlHandle, kWhoAreYou);
    } else {
      CheckPassword(server, slot, s, command);
    }
  } else {
    server.net.SendLine(s.controlHandle, kNotLoggedIn);
  }
}

}  // namespace tarnwick
