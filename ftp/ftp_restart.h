// REST: the restart point of the next RETR (the bytes it skips) or STOR
// (the bytes of the file it keeps); any other command clears it.
#pragma once

#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

// Takes a whole number of bytes (digits only) with 350; 501 otherwise.
void FtpRestart(Server& server, int slot, const FtpCommand& command);
// Before each command: RETR and STOR take the restart point along
// (transferRestart), every command but REST clears it.
void CarryRestartPoint(FtpSlot& s, std::string_view verb);

}  // namespace tarnwick
