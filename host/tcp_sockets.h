// The host socket calls behind the emulated driver, each a small function
// that hands back a descriptor (or -1 and the host's error number): a shared
// listening socket, a connect started without waiting and asked about later,
// an accept that names the peer, and the host's own IPv4 address. Every socket is non-blocking and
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

// Starts a connect to `address`:`port` and returns its socket at once, the
// connect complete or still under way (ConnectOutcome tells). -1 and
// `error` set when it failed at once.
int StartConnect(const IpBytes& address, std::uint16_t port, int& error);

// How the connect started on `descriptor` stands, without waiting: 0 when
// it is complete, EINPROGRESS while it is under way, else the host's error
// number of its failure.
int ConnectOutcome(int descriptor);

// The next pending connection of `listener`, or -1 when none is waiting or
// the accept failed (errno tells which: EAGAIN when none is waiting).
int AcceptPending(int listener, IpBytes& peer, std::uint16_t& peerPort);

// Bytes received on `descriptor` and not read yet.
int UnreadBytes(int descriptor);

// The first IPv4 address of a non-loopback interface, 127.0.0.1 when the
// host has none.
IpBytes OwnIpv4Address();

}  // namespace tarnwick
