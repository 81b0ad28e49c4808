#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/tcp_driver_state.h"

namespace tarnwick {

// Flushes every queue, drops stalled and broken connections, advances the
// closing ones and closes listeners nobody has used for a while. Runs on
// every call and after every idle wait.
void EmulatedTcpDriver::Impl::Housekeeping(double now) {
  for (Handle& handle : handles) {
    if (handle.kind != Kind::kConnected) continue;
    if (handle.stream->queued() > 0 && handle.stream->Flush(now)) activity = true;
    if (handle.stream->broken() || handle.stream->Stalled(now, options.stallLimitSeconds)) Drop(handle);
  }
  for (auto it = closing.begin(); it != closing.end();) {
    bool moved = false;
    bool done = (*it)->AdvanceClose(now, options.drainSeconds, options.stallLimitSeconds, moved);
    if (moved) activity = true;
    it = done ? closing.erase(it) : it + 1;
  }
  for (auto it = listeners.begin(); it != listeners.end();) {
    // Kept a little while after its last user, so a slot that closes and
    // listens again does not lose the connections waiting in the backlog.
    if (it->second.users == 0 && now - it->second.idleSince >= options.listenerGraceSeconds) {
      close(it->second.descriptor);
      it = listeners.erase(it);
    } else {
      ++it;
    }
  }
}

void EmulatedTcpDriver::Impl::Wait(int milliseconds, int extraDescriptor) {
  std::vector<pollfd> entries;
  int timeout = std::max(milliseconds, 0);
  std::vector<Listener*> watched;
  for (auto& entry : listeners) {
    // A named copy: clang 14 cannot capture a structured binding.
    const std::uint16_t port = entry.first;
    Listener& listener = entry.second;
    bool someoneListens = std::any_of(handles.begin(), handles.end(), [&](const Handle& h) {
      return h.kind == Kind::kListening && h.localPort == port;
    });
    if (!someoneListens) continue;
    entries.push_back(pollfd{listener.descriptor, POLLIN, 0});
    watched.push_back(&listener);
  }
  for (Handle& handle : handles) {
    if (handle.kind != Kind::kConnected) continue;
    short events = handle.stream->queued() > 0 ? POLLOUT : 0;
    if (!handle.stream->peerClosed()) {
      // Input the server has left unread since the last wait would make
      // every wait return at once; only a change is worth waking for.
      int unread = UnreadBytes(handle.stream->descriptor());
      if (unread == 0) {
        events |= POLLIN;
      } else if (unread != handle.unreadSeen) {
        timeout = 0;
      }
      handle.unreadSeen = unread;
    }
    entries.push_back(pollfd{handle.stream->descriptor(), events, 0});
  }
  for (auto& stream : closing) {
    // The end of a peer's input stays readable; it is no news.
    short events = stream->peerClosed() ? 0 : POLLIN;
    if (stream->queued() > 0) events |= POLLOUT;
    entries.push_back(pollfd{stream->descriptor(), events, 0});
  }
  if (extraDescriptor >= 0) entries.push_back(pollfd{extraDescriptor, POLLIN, 0});
  poll(entries.data(), entries.size(), timeout);
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if ((entries[i].revents & POLLIN) != 0) watched[i]->mayHavePending = true;
  }
  Housekeeping(DriverNow());
}

int EmulatedTcpDriver::Impl::OpenSockets() const {
  int count = static_cast<int>(listeners.size() + closing.size());
  for (const Handle& handle : handles) {
    if (handle.stream) ++count;
  }
  return count;
}

void EmulatedTcpDriver::Impl::CloseAll() {
  // One last try for what the kernel takes at once; nothing waits.
  double now = DriverNow();
  for (Handle& handle : handles) {
    if (handle.stream) handle.stream->Flush(now);
  }
  for (auto& stream : closing) stream->Flush(now);
  for (std::size_t i = 0; i < handles.size(); ++i) {
    Handle& handle = handles[i];
    if (handle.kind == Kind::kFree) continue;
    handle = Handle{};  // closes its socket
    freeNumbers.push_back(static_cast<int>(i));
  }
  closing.clear();
  for (auto& [port, listener] : listeners) close(listener.descriptor);
  listeners.clear();
}

}  // namespace tarnwick
