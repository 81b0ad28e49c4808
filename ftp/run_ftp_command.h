// The commands of a logged-in FTP client: the permission test, the
// dispatch, and the commands that work on the control connection alone
// (TYPE, NOOP, ALLO, and 502 for any other verb).
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// Refuses a verb the account's letters do not allow, else routes the
// command to its handler; the empty verb and ABOR get no reply at all.
void RunFtpCommand(Server& server, int slot, const FtpCommand& command);

}  // namespace tarnwick
