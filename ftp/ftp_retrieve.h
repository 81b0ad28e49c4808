// RETR and SIZE: the existence test they share, SIZE's reply, and the start
// of a download over an active or a passive data connection.
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

void FtpRetrieve(Server& server, int slot, const FtpCommand& command);  // RETR and SIZE

}  // namespace tarnwick
