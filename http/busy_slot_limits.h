// The HTTP slots under pressure. While clients wait because every slot is
// busy (the driver holds them in its waiting line), a slot gives way when
// its client has not completed its request within httpbusylimit seconds of
// the connect, when the reader of its answer has taken nothing for that
// long, or when its client's address holds more than httpshare slots while
// a client from another address waits. When nobody waits nothing changes:
// the 30-second request limit and the driver's stall limit alone apply.
#pragma once

#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

// Whether `slot`, a connection the slot has seen established before (so its
// connect time is its own), should be closed now so a waiting client gets
// it. `status` is the slot's status call of this pass.
bool GivesWayToWaitingClients(Server& server, int slot, const ConnectionStatus& status);

}  // namespace tarnwick
