// The wait of an active RETR, STOR, APPE or LIST for its connect to the
// client's PORT address (kConnectingData): one look a pass, so the loop
// serves everyone else while the connect is under way.
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// Called by the slot step on every pass while the slot waits for its
// connect (nothing when it does not). ABOR ends the wait with the abort
// reply; any other line that arrives meanwhile is dropped without a reply.
// Once the connect completes the command goes on as it would have at once;
// once it failed or timed out the command answers 425.
void FtpConnectStep(Server& server, int slot, const FtpCommand& command);

}  // namespace tarnwick
