// The login of a greeted FTP client: USER, PASS against the accounts with
// the three-failure limit, ACCT, and 530 for everything else. Hashed
// passwords are checked by the password service, off the loop.
#pragma once

#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// Shown and logged in place of a password, which is never shown, logged or
// sent back.
constexpr std::string_view kPasswordMask = "********";

// One line of a client that has not logged in yet (nothing for an empty
// line). A good PASS logs the client in at the account's root; the third
// bad one says goodbye and closes the control connection.
// A PASS against a hashed password hands the check to the password service
// and leaves the slot in kCheckingPassword.
void CheckLogin(Server& server, int slot, const FtpCommand& command);
// A pass of a slot in kCheckingPassword: nothing until the service's answer
// is there, then the 230 or 530 that CheckLogin would have sent, and the
// slot awaits the next login line (or is logged in, or closing).
void AwaitPasswordCheck(Server& server, int slot);
// The 530 of a refused password, and at the session's third the goodbye
// and the close.
void SendLoginFailed(Server& server, int slot);

}  // namespace tarnwick
