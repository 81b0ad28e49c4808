// The FTP slots under pressure. While a client waits because every FTP slot
// is busy (the driver holds it in its waiting line) and it comes from
// another address, an address holding more than ftpshare slots gives up its
// surplus, as many slots as clients wait: sessions not yet logged in first,
// then the idlest; a session in the middle of a transfer is never chosen.
// When nobody waits nothing changes.
#pragma once

#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

// Whether the session on `slot` should be closed now so a waiting client
// gets its slot. `status` is the slot's status call of this pass, its peer
// already in the slot's record.
bool FtpGivesWayToWaitingClients(const Server& server, int slot, const ConnectionStatus& status);

}  // namespace tarnwick
