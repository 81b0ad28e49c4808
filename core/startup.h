// Start-up, the polling loop and shutdown.
#pragma once

#include <string>

namespace tarnwick {

struct Server;
class EmulatedTcpDriver;

// Runs start-up on `server`. Throws StartupError (or ConversionError) with
// the message that ends the program.
void StartServer(Server& server, EmulatedTcpDriver& driver, class Machine& machine);
// One pass of the loop: HTTP slots, FTP slots, one redraw, one key. Returns
// false when ESC was read.
bool RunOnePass(Server& server);
// Runs passes until ESC or a stop signal, waiting while idle.
void RunPollingLoop(Server& server, EmulatedTcpDriver& driver);
// The shutdown lines, handles 0 to 28 closed, the log closed, the cursor on
// row 25.
void ShutdownServer(Server& server);

}  // namespace tarnwick
