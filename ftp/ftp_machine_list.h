// The machine-readable listings and times: MLSD (a directory's entries over
// the data connection), MLST (one entry on the control connection) and MDTM
// (a file's modification time). Each entry carries the facts type (file or
// dir), size (files only) and modify (UTC, YYYYMMDDHHMMSS).
#pragma once

#include <string>
#include <string_view>

#include "ftp/ftp_command.h"
#include "host/dos_files.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

// The facts of an entry, each ending in ";": "type=file;size=5;modify=...;".
std::string EntryFacts(const DirectoryEntry& entry);
// MLSD: a 550 for a path that climbs out of the root or is no directory,
// before any data connection is looked at; else the entries over it.
void FtpMachineList(Server& server, int slot, const FtpCommand& command);
// The fact lines of the directory `argument` over `handle`, then 226.
void SendMachineList(Server& server, int slot, SocketHandle handle, std::string_view verb, std::string_view argument);
// MLST: "250-", the facts and the path, "250 End."; 550 for a path that
// climbs out of the root, a wildcard or a missing entry.
void FtpMachineListEntry(Server& server, int slot, const FtpCommand& command);
// MDTM, once the path has passed SIZE's checks: 213 and the time.
void SendModificationTime(Server& server, int slot, std::string_view path, std::string_view shown);

}  // namespace tarnwick
