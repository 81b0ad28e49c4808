// The waiting line of a port: while every handle on a port is busy (none
// listens), the driver takes the connections pending in the kernel's backlog
// into a short line of its own, oldest first. The next passive opens take
// them from there before the backlog, so the order stays the arrival order;
// meanwhile the status of each connection on that port tells how many wait
// and how many of them come from another address, which is how a busy
// server knows that others are being kept out and by whom.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "host/driver_interface.h"
#include "host/tcp_driver_state.h"

namespace tarnwick {

bool EmulatedTcpDriver::Impl::SomeoneListens(std::uint16_t port) const {
  return std::any_of(handles.begin(), handles.end(),
                     [&](const Handle& h) { return h.kind == Kind::kListening && h.localPort == port; });
}

void EmulatedTcpDriver::Impl::TakeWaiting(std::uint16_t port, Listener& listener, double now) {
  if (listener.users <= 0 || now < listener.restUntil || SomeoneListens(port)) return;
  while (listener.waiting.size() < kMaxWaiting) {
    Listener::Waiting next;
    int descriptor = RoomForAnotherSocket() ? AcceptPending(listener.descriptor, next.peer, next.peerPort) : -1;
    if (descriptor < 0) return AcceptFailed(listener, now);
    next.socket.reset(descriptor);
    listener.waiting.push_back(std::move(next));
    activity = true;
  }
}

bool EmulatedTcpDriver::Impl::TakeFromWaiting(Handle& handle, double now) {
  Listener& listener = *handle.listener;
  if (listener.waiting.empty()) return false;
  Listener::Waiting next = std::move(listener.waiting.front());
  listener.waiting.pop_front();
  handle.kind = Kind::kConnected;
  handle.listener = nullptr;
  handle.peer = next.peer;
  handle.peerPort = next.peerPort;
  handle.stream = std::make_unique<TcpStream>(next.socket.release(), now);
  handle.unreadSeen = 0;
  activity = true;
  return true;
}

void EmulatedTcpDriver::Impl::ShowWaiting(const Handle& handle) {
  auto found = listeners.find(handle.localPort);
  if (found == listeners.end() || found->second.waiting.empty()) return;
  const auto& line = found->second.waiting;
  auto elsewhere = std::count_if(line.begin(), line.end(),
                                 [&](const Listener::Waiting& w) { return w.peer != handle.peer; });
  PutRecordWord(connectionRecord + kConnectionWaiting, static_cast<std::uint16_t>(line.size()));
  PutRecordWord(connectionRecord + kConnectionWaitingElsewhere, static_cast<std::uint16_t>(elsewhere));
}

}  // namespace tarnwick
