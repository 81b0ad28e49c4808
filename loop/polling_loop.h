// The polling loop: every slot gets a short turn, the screen is redrawn and
// one key is read, over and over until ESC or a stop signal.
#pragma once

namespace tarnwick {

struct Server;
class EmulatedTcpDriver;

// What one pass left behind.
enum class PassResult {
  kIdle,    // nothing waits but what the driver will announce: the loop may wait
  kBusy,    // work waits that no network event announces (a line, a chunk, a key)
  kEscape,  // ESC was read: the loop ends
};

// One pass of the loop: HTTP slots, FTP slots, one redraw, one key.
PassResult RunOnePass(Server& server);
// Runs passes until ESC or a stop signal, waiting while idle.
void RunPollingLoop(Server& server, EmulatedTcpDriver& driver);

}  // namespace tarnwick
