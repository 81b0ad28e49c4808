// Data connections and transfers: PORT, PASV, RETR, SIZE, STOR, APPE, the
// per-pass sending and receiving steps, and LIST.
#pragma once

#include <string>
#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

// rootDir + argument (slashes as backslashes) when it begins with a
// backslash, else rootDir + currentDir + argument; trailing backslashes stay.
std::string BuildTransferPath(const FtpSlot& slot, std::string_view argument);
// Whether the part of that path below rootDir holds a ".." component. The
// clean-up of every argument removes "..", so this guards the root against
// an argument that reaches a command by another way.
bool TransferPathClimbs(const FtpSlot& slot, std::string_view argument);

void FtpPort(Server& server, int slot, const FtpCommand& command);
void FtpPasv(Server& server, int slot, const FtpCommand& command);
void FtpRetrieve(Server& server, int slot, const FtpCommand& command);  // RETR and SIZE
void FtpStore(Server& server, int slot, const FtpCommand& command);     // STOR and APPE
void FtpList(Server& server, int slot, const FtpCommand& command);
// A passive command waiting for its data connection (none when the slot is
// not waiting): called by the slot step on every pass in state 2.
void FtpWaitStep(Server& server, int slot, const FtpCommand& command);
void FtpSendStep(Server& server, int slot, const FtpCommand& command);     // state 3
void FtpReceiveStep(Server& server, int slot, const FtpCommand& command);  // state 4
// Called by QUIT before its "221 Goodbye.": ends a running upload (drained,
// answered 226 or 426), closes a download's or a waiting command's data
// connection without a reply. Nothing when no transfer runs.
void FtpFinishForQuit(Server& server, int slot);

}  // namespace tarnwick
