// Paints the whole 80 x 25 status screen into the server's in-memory
// screen and hands it to the console: header, the eight slot rows of the
// table shown, the separator, message lines 1 to 15. Nothing in fast mode.
#pragma once

namespace tarnwick {

struct Server;

void DrawStatusScreen(Server& server);

}  // namespace tarnwick
