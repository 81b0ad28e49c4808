// Whether this machine can bind a local IPv4 address: asked once at
// start-up, before any listener opens, so a setting naming an address the
// machine does not have stops the server with the reason instead of leaving
// every slot without a listener.
#pragma once

#include <string>

#include "host/tcp_sockets.h"

namespace tarnwick {

// Binds a socket on port 0 of `address` and closes it again. Empty when that
// works, else the host's reason in lower case ("cannot assign requested
// address").
std::string LocalAddressBindFailure(const IpBytes& address);

}  // namespace tarnwick
