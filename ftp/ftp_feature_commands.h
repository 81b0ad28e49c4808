// The commands that tell a client about the server and its session: SYST,
// FEAT, OPTS, HELP and STAT. None of them touches a file or the data
// connection.
#pragma once

#include <string>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

// Whether `verb` is one of the commands below.
bool IsFeatureCommand(std::string_view verb);
// SYST: 215 UNIX Type: L8, so clients choose binary transfers and read LIST
// as Unix lines. FEAT: the 211 list of the extensions offered. OPTS: 501,
// since no option can be set. HELP: the 214 list of the commands
// understood. STAT without an argument: the 211 status of the session;
// with one, 504.
void FtpFeatureCommand(Server& server, int slot, const FtpCommand& command);
// The lines of STAT's 211 reply, CR LF between them.
std::string SessionStatus(Server& server, const FtpSlot& s);

}  // namespace tarnwick
