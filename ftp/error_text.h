// The words for a failed file-system operation's code, as the FTP replies
// show them.
#pragma once

#include <string>

#include "host/dos_files.h"

namespace tarnwick {

// "Disk full", "Path not found", ...; "Unknown problem code" + the number
// for a code without words.
std::string ErrorText(FileErrorCode code);

}  // namespace tarnwick
