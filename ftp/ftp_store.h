// STOR and APPE: the name test, and the start of an upload over an active
// or a passive data connection.
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

void FtpStore(Server& server, int slot, const FtpCommand& command);  // STOR and APPE

}  // namespace tarnwick
