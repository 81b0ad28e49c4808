// The command line of one pass of an FTP slot.
#pragma once

#include <string>

namespace tarnwick {

struct FtpCommand {
  std::string line;         // as taken, without its CR
  std::string verb;         // before the first blank, upper case; "ABOR" when it ends in ABOR
  std::string rawArgument;  // after the first blank, as received
  std::string argument;     // rawArgument without "..", through ShortDosName
};

}  // namespace tarnwick
