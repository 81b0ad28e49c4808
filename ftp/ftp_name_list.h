// NLST: the names of a directory, or of what a name or wildcard pattern
// matches, one per line with CR LF, over the data connection; each name
// as LIST shows it (the alias of a long name).
#pragma once

#include <string_view>

#include "ftp/ftp_command.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

// NLST: a 550 for a path that climbs out of the root or whose directory is
// missing, before any data connection is looked at; else the names over the
// active or the passive data connection. Leading "-" options are dropped.
void FtpNameList(Server& server, int slot, const FtpCommand& command);
// The names of `argument` over `handle`, then 226 and the connection
// closed; nothing but the 226 when nothing matches.
void SendNameList(Server& server, int slot, SocketHandle handle, std::string_view verb, std::string_view argument);

}  // namespace tarnwick
