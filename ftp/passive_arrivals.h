// The per-pass look at a session's passive port: a connection is taken as
// it arrives, not only when a transfer command looks, so strangers are
// refused at once and the port's listen queue never fills.
#pragma once

namespace tarnwick {

struct Server;

// Called by the slot step after every command or step. While the session
// takes commands or waits for its passive connection and its passive port
// listens, takes what has arrived there: the control peer's connection is
// held for the next transfer, any other is closed.
void TakePassiveArrivals(Server& server, int slot);

}  // namespace tarnwick
