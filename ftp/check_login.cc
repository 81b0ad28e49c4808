#include "ftp/check_login.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/server.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_replies.h"
#include "ftp/login_refusal.h"
#include "host/ascii_text.h"
#include "host/password_checker.h"
#include "host/password_hash.h"

namespace tarnwick {
namespace {

constexpr std::int16_t kMaxFailedLogins = 3;
constexpr std::string_view kAnyPassword = "*";

// The accounts a password may open: those with the name in file order up
// to the first whose password is "*", which opens with any password.
struct LoginCandidates {
  std::vector<const FtpUser*> checked;
  const FtpUser* anyPassword = nullptr;
};

LoginCandidates FindCandidates(const Server& server, std::string_view name) {
  LoginCandidates candidates;
  for (const FtpUser& user : server.users) {
    if (user.name.empty() || user.name != name) continue;
    if (user.password == kAnyPassword) {
      candidates.anyPassword = &user;
      break;
    }
    candidates.checked.push_back(&user);
  }
  return candidates;
}

// The 230 of a good password, or the 530 of a bad one (nullptr), which
// also counts against the client's address.
void FinishPassword(Server& server, int slot, FtpSlot& s, const FtpUser* account) {
  if (account != nullptr) {
    s.state = FtpState::kLoggedIn;
    s.rootDir = account->rootDir;
    s.permissions = account->permissions;
    s.currentDir.assign(1, '\\');
    server.net.SendLine(s.controlHandle, kLoggedIn);
    return;
  }
  CountLoginFailure(server, slot);
  SendLoginFailed(server, slot);
}

void CheckPassword(Server& server, int slot, FtpSlot& s, const FtpCommand& command) {
  // The password itself is never logged, shown or sent back.
  LogFtpEvent(server, slot, "PASS " + std::string(kPasswordMask));
  if (RefuseLoginFromAddress(server, slot)) return;
  LoginCandidates candidates = FindCandidates(server, s.userName);
  // Plain values are compared here, in file order, until one matches or a
  // hash comes: a hash goes to the password service with the rest, so the
  // loop never waits for one.
  for (const FtpUser* user : candidates.checked) {
    if (MayBePasswordHash(user->password)) {
      std::vector<std::string> stored;
      for (const FtpUser* candidate : candidates.checked) stored.push_back(candidate->password);
      s.passwordTicket = server.passwords.Submit(std::move(stored), command.argument);
      s.state = FtpState::kCheckingPassword;
      AwaitPasswordCheck(server, slot);  // a service that answers at once is not waited for
      return;
    }
    if (user->password == command.argument) {
      FinishPassword(server, slot, s, user);
      return;
    }
  }
  FinishPassword(server, slot, s, candidates.anyPassword);
}

}  // namespace

void SendLoginFailed(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  server.net.SendLine(s.controlHandle, kLoginFailed);
  ++s.failedLogins;
  if (s.failedLogins >= kMaxFailedLogins) {
    server.net.SendLine(s.controlHandle, kTooManyLogins);
    server.net.SendLine(s.controlHandle, kGoodbye);
    server.net.TcpClose(s.controlHandle);
    s.state = FtpState::kClosing;
  }
}

void AwaitPasswordCheck(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::optional<int> answer = server.passwords.TakeAnswer(s.passwordTicket);
  if (!answer) return;
  s.passwordTicket = kNoPasswordTicket;
  s.state = FtpState::kAwaitingLogin;
  // The accounts are read once at start-up, so they are the ones the check
  // was given.
  LoginCandidates candidates = FindCandidates(server, s.userName);
  const FtpUser* account = candidates.anyPassword;
  if (*answer >= 0 && static_cast<std::size_t>(*answer) < candidates.checked.size()) {
    account = candidates.checked[static_cast<std::size_t>(*answer)];
  }
  FinishPassword(server, slot, s, account);
}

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
