// The login of a greeted FTP client: USER, PASS against the accounts with
// the three-failure limit, ACCT, and 530 for everything else.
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
void CheckLogin(Server& server, int slot, const FtpCommand& command);

}  // namespace tarnwick
