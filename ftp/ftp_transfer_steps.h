// The per-pass steps of a transfer: chunks sent (kSending) and reads
// received (kReceiving) up to the pass budget, the drain of an upload after
// ABOR or QUIT (kDrainingUpload), the wait for a passive data connection
// (kWaitingForData), and the end of a transfer when the client quits.
#pragma once

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// A passive command waiting for its data connection (none when the slot is
// not waiting): called by the slot step on every pass while it waits.
void FtpWaitStep(Server& server, int slot, const FtpCommand& command);
// Chunks of the download while less than one waits in the driver, up to
// the pass budget; ABOR, a broken connection or a file that vanished or
// shrank ends it. Returns whether a chunk went and more are left.
bool FtpSendStep(Server& server, int slot, const FtpCommand& command);
// What the data connection holds, up to the pass budget, appended to the
// upload's file; ABOR or the end of the data connection finishes it. Returns whether anything was received.
bool FtpReceiveStep(Server& server, int slot, const FtpCommand& command);
// One read of the drain of an upload that ABOR or QUIT ended while its
// client kept the data connection open (kDrainingUpload); at the drain's
// bound, or once the reads run dry, the upload is answered (226 or 426) and
// the slot takes commands again. Returns whether the drain goes on.
bool FtpDrainStep(Server& server, int slot);
// Ends a drain under way at once, answered as one the bound cut.
void FtpEndDrainNow(Server& server, int slot);
// Called by QUIT before its "221 Goodbye.": ends a running upload (a client
// that closed its side is read to the end and answered at once; one that
// keeps it open is drained over the next passes), closes a download's or a
// waiting command's data connection (or the connect it waits for) without a
// reply, ends a running listing program. Nothing when no transfer runs.
// Returns whether an upload's drain goes on, its reply still to come.
bool FtpFinishForQuit(Server& server, int slot);

}  // namespace tarnwick
