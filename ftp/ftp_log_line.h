// The activity lines of the FTP sessions: "[mm-dd-yyyy hh:mm:ss] FTP socket
// #n: " + what happened, n being the slot index plus 1.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

struct Server;

// "[" + date + " " + time + "]"
std::string LogTimeStamp(const Server& server);
// LogMessage of the time stamp + " FTP socket #" + n + ": " + text.
void LogFtpEvent(Server& server, int slot, std::string_view text);

}  // namespace tarnwick
