// CWD and the test that a directory exists.
#pragma once

#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

// Moves currentDir to the argument's directory (or, for "..", its parent)
// with a 250, or answers 550 when it does not exist or would climb out of
// the root.
void ChangeDirectory(Server& server, int slot, const FtpCommand& command);
// Whether `directory` names an existing directory; nothing is made.
bool DirectoryExists(Server& server, std::string_view directory);

}  // namespace tarnwick
