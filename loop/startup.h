// Start-up and shutdown of the server.
#pragma once

namespace tarnwick {

struct Server;
class EmulatedTcpDriver;
class Machine;

// Runs start-up on `server`. Throws StartupError (or ConversionError) with
// the message that ends the program.
void StartServer(Server& server, EmulatedTcpDriver& driver, Machine& machine);
// The shutdown lines, handles 0 to 28 closed, the log closed, the cursor on
// row 25.
void ShutdownServer(Server& server);

}  // namespace tarnwick
