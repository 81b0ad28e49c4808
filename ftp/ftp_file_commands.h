// The commands of a logged-in client that change the disk or report the
// current directory: RNFR, RNTO, DELE, MKD/XMKD/RMD/XRMD and PWD/XPWD.
// RunFtpCommand routes to them after the permission test.
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

void FtpRenameFrom(Server& server, int slot, const FtpCommand& command);
void FtpRenameTo(Server& server, int slot, const FtpCommand& command);
void FtpDelete(Server& server, int slot, const FtpCommand& command);
// MKD and XMKD make the directory, RMD and XRMD remove it.
void FtpDirectoryCommand(Server& server, int slot, const FtpCommand& command);
void FtpPrintDirectory(Server& server, int slot);

}  // namespace tarnwick
