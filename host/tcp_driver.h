// Our resident TCP/IP driver: it answers the nine driver calls over
// non-blocking IPv4 sockets of the host. Installed at a software interrupt of
// a Machine; it reaches the caller's memory through the machine's far-memory
// table. Handles are small numbers from a fixed table; writes never lose a
// byte (what the kernel does not take is queued); consecutive writes are
// sent together at the next call of another kind (or when the loop asks for
// the activity or waits); bytes that lie in a window on a file (FarMemory)
// are sent from the file; closes are graceful. Creating a driver ignores
// SIGPIPE for the process, as a send from a file cannot ask not to raise it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/machine.h"
#include "host/tcp_sockets.h"

namespace tarnwick {

struct TcpDriverOptions {
  int handleCount = 64;            // size of the handle table
  double stallLimitSeconds = 60;   // a peer that takes no byte this long is dropped
  double drainSeconds = 3;         // how long a closed connection's input is drained
  // How long a port's listening socket outlives its last handle, so a slot
  // that closes and listens again keeps the connections in the backlog.
  double listenerGraceSeconds = 1;
  // How old the driver's picture of which sockets are ready may grow before
  // the next call looks again (one poll of every socket); every idle wait
  // looks too.
  double readinessSeconds = 0.0001;
  // The local address every listening socket binds; 0.0.0.0 is every one.
  // It is also the address the driver reports as its own, unless 0.0.0.0.
  IpBytes listenAddress{};
  // How long a listener rests after an accept failed for want of
  // descriptors, instead of failing on every pass.
  double descriptorLimitRestSeconds = 0.1;
  // How long accepts must go without such a failure before the next one is
  // news again (TakeDescriptorLimitReached).
  double descriptorLimitQuietSeconds = 60;
};

class EmulatedTcpDriver final : public InterruptHandler {
 public:
  explicit EmulatedTcpDriver(FarMemory& memory, TcpDriverOptions options = {});
  ~EmulatedTcpDriver() override;
  EmulatedTcpDriver(const EmulatedTcpDriver&) = delete;
  EmulatedTcpDriver& operator=(const EmulatedTcpDriver&) = delete;

  void HandleInterrupt(RegisterBlock& registers) override;

  // Waits at most `milliseconds` until one of the driver's sockets (or
  // `extraDescriptor`, when not negative) has something ready: a connection
  // to accept, bytes to read, a peer gone, room to write where bytes are
  // queued. Returns at once when something already is.
  void WaitForActivity(int milliseconds, int extraDescriptor);
  // The same with two extra descriptors (the keyboard and a host service's
  // ready descriptor); a negative one is left out.
  void WaitForActivity(int milliseconds, int extraDescriptor, int secondExtraDescriptor);
  // Sends what was written since the last call of another kind. TakeActivity,
  // which the loop calls after every pass, does it first.
  void SendWritten();
  // True when any call since the last TakeActivity moved a byte, opened or
  // closed a connection; clears the mark. Sends what was written first.
  bool TakeActivity();
  // Sockets the driver holds open (listeners, connections, draining ones).
  int OpenSocketCount() const;
  // Whether any connection is open or still closing (listeners aside).
  bool HoldsConnections() const;
  // True once when an accept has failed for want of descriptors (the
  // listeners then rest a moment between tries), and not again until such
  // failures have stopped for descriptorLimitQuietSeconds; clears the mark.
  bool TakeDescriptorLimitReached();
  // Closes every socket at once, without draining (used at shutdown).
  void CloseAll();
  // Sets the local address the listening sockets opened from now on bind,
  // as a resident driver takes it when it is installed.
  void SetListenAddress(const IpBytes& address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick
