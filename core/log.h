// The one channel through which every part of the server reports to the
// operator, and the log file TARNWICK.LOG.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

struct Server;

// In fast mode: one plain line, nothing else. Otherwise: appended to the
// log when it is open (one line, written through at once, control bytes as
// visible escapes), added to the message area, and the screen redrawn.
void LogMessage(Server& server, std::string_view text);
// Shows the opening line, creates TARNWICK.LOG when missing, opens it for
// appending, writes an empty line and the session header, sets logOpen.
// Returns the file error code of the open or a header write (StartupError
// when the file can neither be found nor created); start-up stops on either.
int OpenLogFile(Server& server);
// Shows (and logs) "Closing TARNWICK.LOG..." and closes the file.
void CloseLogFile(Server& server);
// "TARNWICK.LOG: " and the words for a file error code (how a failed open
// ends start-up and a failed write is told on the screen).
std::string LogFileErrorText(int code);

}  // namespace tarnwick
