// EPSV and EPRT, the extended forms of PASV and PORT that name the network
// protocol: EPSV listens as PASV does and announces only the port; EPRT
// names the address and port as PORT does. After EPSV ALL the session
// takes its data connections by EPSV alone.
#pragma once

#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

// EPSV or "EPSV 1": PASV's listener and rules, answered with 229 and the
// port. "EPSV ALL": 200, and PORT, EPRT and PASV are refused from then on.
// Another protocol number gets 522, anything else 501.
void FtpExtendedPassive(Server& server, int slot, const FtpCommand& command);
// EPRT |1|a.b.c.d|port| (any delimiter from ! to ~): taken as PORT with the
// same address and port, so PORT's peer check and replies hold. Another
// protocol number gets 522, anything malformed 501.
void FtpExtendedPort(Server& server, int slot, const FtpCommand& command);
// Whether `verb` is refused because the session has sent EPSV ALL.
bool RefusedAfterEpsvAll(const FtpSlot& s, std::string_view verb);

}  // namespace tarnwick
