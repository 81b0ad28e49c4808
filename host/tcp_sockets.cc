/*
 * Makes the IPv4 socket calls for the driver and keeps no state between them. A new socket is held
 * by a UniqueFd until its setup succeeds, then released to the caller, who must close it; on
 * failure it closes itself. An active open takes two steps: StartConnect begins it, and
 * ConnectOutcome is asked until it stops answering EINPROGRESS.
 */
#include "host/tcp_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/unique_fd.h"

namespace tarnwick {

namespace {

// Connections waiting for a passive open to take them; more than enough for
// eight slots of each kind.
constexpr int kListenBacklog = 64;

// The address bytes are already in network order and are copied as they stand; only the port is
// swapped, so port 21 (0x0015) is stored as the bytes 00 15.
sockaddr_in SocketAddress(const IpBytes& address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  std::memcpy(&result.sin_addr.s_addr, address.data(), 4);
  return result;
}

// -1 with the host's error number; the socket, if any, closes on return.
int Fail(int& error) {
  // Read before the caller's UniqueFd closes the socket, since that close could change errno.
  error = errno;
  return -1;
}

}  // namespace

int OpenListener(const IpBytes& local, std::uint16_t port, int& error) {
  UniqueFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socketFd.valid()) return Fail(error);
  const int descriptor = socketFd.get();
  int on = 1;
  if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Fail(error);
  sockaddr_in address = SocketAddress(local, port);
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fail(error);
  if (listen(descriptor, kListenBacklog) != 0) return Fail(error);
  return socketFd.release();
}

int StartConnect(const IpBytes& address, std::uint16_t port, int& error) {
  UniqueFd socketFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socketFd.valid()) return Fail(error);
  const int descriptor = socketFd.get();
  sockaddr_in target = SocketAddress(address, port);
  if (connect(descriptor, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return socketFd.release();
  // An interrupted connect goes on in the background, as one under way.
  if (errno != EINPROGRESS && errno != EINTR) return Fail(error);
  return socketFd.release();
}

int ConnectOutcome(int descriptor) {
  // SO_ERROR also reads 0 while a connect is under way, so the poll must first show that it has
  // ended.
  pollfd entry{descriptor, POLLOUT, 0};
  int ready = poll(&entry, 1, 0);
  if (ready < 0) return errno == EINTR ? EINPROGRESS : errno;
  if (ready == 0) return EINPROGRESS;
  int status = 0;
  socklen_t length = sizeof status;
  // Reading SO_ERROR clears it: a failure is told once, and the caller must act on that answer.
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &status, &length) != 0) return errno;
  return status;
}

int AcceptPending(int listener, IpBytes& peer, std::uint16_t& peerPort) {
  for (;;) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    int descriptor = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
      std::memcpy(peer.data(), &address.sin_addr.s_addr, 4);
      peerPort = ntohs(address.sin_port);
      return descriptor;
    }
    // A connection that was reset while it waited is skipped.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return -1;
  }
}

int UnreadBytes(int descriptor) {
  int count = 0;
  // A failed query counts as no unread input.
  if (ioctl(descriptor, FIONREAD, &count) != 0) return 0;
  return count;
}

IpBytes OwnIpv4Address() {
  IpBytes result{127, 0, 0, 1};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    IpBytes bytes;
    std::memcpy(bytes.data(), &address->sin_addr.s_addr, 4);
    // Catches a 127.x.x.x address on an interface not flagged as loopback.
    if (bytes[0] == 127) continue;
    result = bytes;
    // Leaves the loop rather than the function, so the list is still freed.
    break;
  }
  freeifaddrs(list);
  return result;
}

}  // namespace tarnwick
