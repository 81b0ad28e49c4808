// Start-up, the polling loop and shutdown, and the reading of the program's
// arguments.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct Server;
class EmulatedTcpDriver;
class Machine;

// Runs start-up on `server`. Throws StartupError (or ConversionError) with
// the message that ends the program.
void StartServer(Server& server, EmulatedTcpDriver& driver, Machine& machine);
// One pass of the loop: HTTP slots, FTP slots, one redraw, one key. Returns
// false when ESC was read.
bool RunOnePass(Server& server);
// Runs passes until ESC or a stop signal, waiting while idle.
void RunPollingLoop(Server& server, EmulatedTcpDriver& driver);
// The shutdown lines, handles 0 to 28 closed, the log closed, the cursor on
// row 25.
void ShutdownServer(Server& server);

// What the arguments ask for. The requests other than kRun count only as
// whole arguments; the first one found wins.
enum class ProgramRequest { kRun, kHelp, kVersion, kHashPassword };
ProgramRequest FindProgramRequest(const std::vector<std::string>& arguments);
// The command line as the server reads it: the arguments joined by blanks,
// leading blanks skipped, the letters a to z in upper case.
std::string MakeCommandLine(const std::vector<std::string>& arguments);
// "TARNWICK v1.1 RC1 (built mm-dd-yyyy)": the first banner line, and what
// --version prints.
std::string ProductLine();
// What --help prints.
std::string UsageText();

}  // namespace tarnwick
