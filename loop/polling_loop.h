// The polling loop: every slot gets a short turn, the screen is redrawn and
// one key is read, over and over until ESC or a stop signal.
#pragma once

namespace tarnwick {

struct Server;
class EmulatedTcpDriver;

// One pass of the loop: HTTP slots, FTP slots, one redraw, one key. Returns
// false when ESC was read.
bool RunOnePass(Server& server);
// Runs passes until ESC or a stop signal, waiting while idle.
void RunPollingLoop(Server& server, EmulatedTcpDriver& driver);

}  // namespace tarnwick
