// The host socket calls behind the emulated driver, each a small function
// that hands back a descriptor (or -1 and the host's error number): a shared
// listening socket, a connect bounded by a time-out, an accept that names the
// peer, and the host's own IPv4 address. Every socket is non-blocking and
// closed on exec.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

using IpBytes = std::array<std::uint8_t, 4>;  // first octet first

// A listening socket on the local `address` (0.0.0.0: every one) at `port`,
// with SO_REUSEADDR so a port in TIME_WAIT binds at once. -1 and `error` set
// when it cannot be.
int OpenListener(const IpBytes& address, std::uint16_t port, int& error);

// Connects to `address`:`port`, waiting at most `milliseconds` (0: only what
// completes at once). -1 and `error` set (ETIMEDOUT when time ran out).
int ConnectWithin(const IpBytes& address, std::uint16_t port, int milliseconds, int& error);

// The next pending connection of `listener`, or -1 when none is waiting or
// the accept failed (errno tells which: EAGAIN when none is waiting).
int AcceptPending(int listener, IpBytes& peer, std::uint16_t& peerPort);

// Bytes received on `descriptor` and not read yet.
int UnreadBytes(int descriptor);

// The first IPv4 address of a non-loopback interface, 127.0.0.1 when the
// host has none.
IpBytes OwnIpv4Address();

}  // namespace tarnwick
