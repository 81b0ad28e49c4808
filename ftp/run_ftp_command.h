// The commands of a logged-in FTP client: the permission letters, the
// dispatch, and the commands that work on the control connection alone.
#pragma once

#include <string>
#include <string_view>

#include "ftp/ftp_command.h"
#include "host/dos_files.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

struct FtpPath {
  std::string normalised;  // slashes as backslashes, trailing backslashes cut
  std::string belowRoot;   // path below the account root
  std::string full;        // rootDir + belowRoot
  // The path below the root holds a ".." component: the command refuses it
  // (with its own failure reply, as for a missing path) and touches nothing.
  bool refused = false;
};

// Whether a path holds ".." as one of its components ("\" or "/" separate).
bool HoldsParentComponent(std::string_view path);

void RunFtpCommand(Server& server, int slot, const FtpCommand& command);
FtpPath ResolveFtpPath(const FtpSlot& slot, std::string_view argument);
void ChangeDirectory(Server& server, int slot, const FtpCommand& command);
bool DirectoryExists(Server& server, std::string_view directory);
std::string ErrorText(FileErrorCode code);

}  // namespace tarnwick
