// PORT and PASV: the choice between an active data connection (the server
// connects to the client) and a passive one (the server listens on
// portdata + slot index).
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// Takes "h1,h2,h3,h4,p1,p2" (the address must be the control connection's
// peer) and switches the slot to active mode; 501 for anything else.
void FtpPort(Server& server, int slot, const FtpCommand& command);
// Listens on portdata + slot and announces it with 227 (229 for EPSV);
// 425 when the port cannot be opened.
void FtpPasv(Server& server, int slot, const FtpCommand& command);

}  // namespace tarnwick
