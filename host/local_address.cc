/*
 * Learns whether an address is usable by really binding a throwaway TCP socket, so the kernel's
 * own verdict becomes the result.
 */
#include "host/local_address.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_errors.h"

namespace tarnwick {

std::string LocalAddressBindFailure(const IpBytes& address) {
  int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return HostErrorText(errno);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;  // any free port: only the address is in question
  // Copied without swapping, since s_addr holds network byte order.
  std::memcpy(&local.sin_addr.s_addr, address.data(), address.size());
  std::string failure;
  // The reason is read before close, which may overwrite errno.
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) failure = HostErrorText(errno);
  close(descriptor);
  return failure;
}

}  // namespace tarnwick
