// The one channel through which every part of the server reports to the
// operator, and the log file TARNWICK.LOG.
#pragma once

#include <string_view>

namespace tarnwick {

struct Server;

// In fast mode: one plain line, nothing else. Otherwise: appended to the
// log when it is open (one line, written through at once, control bytes as
// visible escapes), added to the message area, and the screen redrawn.
void LogMessage(Server& server, std::string_view text);
// Shows the opening line, creates TARNWICK.LOG when missing, opens it for
// appending, writes an empty line and the session header, sets logOpen.
// Returns the file error code; start-up stops on a failure.
int OpenLogFile(Server& server);
// Shows (and logs) "Closing TARNWICK.LOG..." and closes the file.
void CloseLogFile(Server& server);

}  // namespace tarnwick
