#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/tcp_driver_state.h"

namespace tarnwick {

// Flushes every queue, drops stalled and broken connections, advances the
// closing ones and closes listeners nobody has used for a while. Runs after
// every look at the sockets.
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

void EmulatedTcpDriver::Impl::SendWritten(double now, int beingClosed) {
  for (int number : written) {
    Handle& handle = handles[static_cast<std::size_t>(number)];
    if (!handle.writePending) continue;  // closed since (its close sent the bytes)
    if (number == beingClosed) continue;  // its close sends them, with its end of stream
    handle.writePending = false;
    if (handle.kind != Kind::kConnected) continue;
    if (handle.stream->Flush(now)) activity = true;
    if (handle.stream->broken()) Drop(handle);
  }
  written.clear();
}

namespace {

// What a stream's poll entry asks for: input and its end while the peer
// has not closed, room to send while bytes are queued.
short StreamEvents(const TcpStream& stream) {
  short events = stream.peerClosed() ? 0 : static_cast<short>(POLLIN | POLLRDHUP);
  if (stream.queued() > 0) events |= POLLOUT;
  return events;
}

void TakeReadiness(TcpStream& stream, short revents) {
  bool readable = (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
  // An error shows as room to write too, so the next send finds it.
  bool writable = stream.queued() == 0 || (revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
  stream.SetReadiness(readable, writable, (revents & (POLLHUP | POLLERR)) != 0);
}

}  // namespace

void EmulatedTcpDriver::Impl::LookAtSockets(double now) {
  lookEntries.clear();
  for (auto& entry : listeners) lookEntries.push_back(pollfd{entry.second.descriptor, POLLIN, 0});
  for (Handle& handle : handles) {
    if (handle.kind == Kind::kConnected) {
      lookEntries.push_back(pollfd{handle.stream->descriptor(), StreamEvents(*handle.stream), 0});
    }
  }
  for (auto& stream : closing) lookEntries.push_back(pollfd{stream->descriptor(), StreamEvents(*stream), 0});
  int ready = poll(lookEntries.data(), lookEntries.size(), 0);
  if (ready < 0) {
    // No picture (an interrupted poll): every socket is tried once.
    for (pollfd& entry : lookEntries) entry.revents = POLLIN | POLLOUT;
  }
  TakeLook(now);
}

void EmulatedTcpDriver::Impl::TakeLook(double now) {
  std::size_t i = 0;
  for (auto& entry : listeners) {
    const pollfd& seen = lookEntries[i++];
    // A port nobody listens on is not asked by the idle wait; its first
    // accept will tell.
    entry.second.mayHavePending = seen.events == 0 || (seen.revents & (POLLIN | POLLERR)) != 0;
    entry.second.recheck = false;
    if (seen.events != 0 && entry.second.mayHavePending) TakeWaiting(entry.first, entry.second, now);
  }
  for (Handle& handle : handles) {
    if (handle.kind != Kind::kConnected) continue;
    short revents = lookEntries[i++].revents;
    // Input left unread since the last idle wait (which then stops asking
    // about it) is there to read.
    if (handle.unreadSeen > 0 && !handle.stream->peerClosed()) revents |= POLLIN;
    TakeReadiness(*handle.stream, revents);
  }
  for (auto& stream : closing) TakeReadiness(*stream, lookEntries[i++].revents);
  lastLook = now;
  Housekeeping(now);
}

void EmulatedTcpDriver::Impl::Wait(int milliseconds, int extraDescriptor, int secondExtraDescriptor) {
  if (!written.empty()) SendWritten(DriverNow());
  // The entries are laid out as a look lays them out, so the wait's own
  // answer is the next look: the loop needs no second poll after it.
  lookEntries.clear();
  int timeout = std::max(milliseconds, 0);
  double now = DriverNow();
  for (auto& entry : listeners) {
    // A named copy: clang 14 cannot capture a structured binding.
    const std::uint16_t port = entry.first;
    bool someoneListens = std::any_of(handles.begin(), handles.end(), [&](const Handle& h) {
      return h.kind == Kind::kListening && h.localPort == port;
    });
    double rest = entry.second.restUntil - now;
    if (rest > 0) {
      // Resting at the descriptor limit: its waiting connection is no news
      // until the rest is over, when the next look tries it again.
      someoneListens = false;
      timeout = std::min(timeout, static_cast<int>(std::ceil(rest * 1000)));
    }
    // A port whose handles are all busy takes its pending connections into
    // its waiting line, so it wakes for them too until the line is full.
    bool takesWaiting = entry.second.users > 0 && entry.second.waiting.size() < kMaxWaiting && rest <= 0;
    lookEntries.push_back(
        pollfd{entry.second.descriptor, static_cast<short>(someoneListens || takesWaiting ? POLLIN : 0), 0});
  }
  for (Handle& handle : handles) {
    if (handle.kind != Kind::kConnected) continue;
    short events = handle.stream->queued() > 0 ? POLLOUT : 0;
    if (!handle.stream->peerClosed()) {
      // Input the server has left unread since the last wait would make
      // every wait return at once; only a change is worth waking for. What
      // the stream has read ahead counts too: the kernel no longer shows it.
      int unread = UnreadBytes(handle.stream->descriptor()) + static_cast<int>(handle.stream->readAhead());
      if (unread == 0) {
        events |= POLLIN;
      } else if (unread != handle.unreadSeen) {
        timeout = 0;
      }
      handle.unreadSeen = unread;
    }
    lookEntries.push_back(pollfd{handle.stream->descriptor(), events, 0});
  }
  for (auto& stream : closing) {
    // The end of a peer's input stays readable; it is no news.
    short events = stream->peerClosed() ? 0 : POLLIN;
    if (stream->queued() > 0) events |= POLLOUT;
    lookEntries.push_back(pollfd{stream->descriptor(), events, 0});
  }
  // A connect under way wakes the wait when it completes or fails; after
  // the entries a look reads, so TakeLook passes over them.
  for (Handle& handle : handles) {
    if (handle.kind == Kind::kConnecting) lookEntries.push_back(pollfd{handle.connecting.get(), POLLOUT, 0});
  }
  if (extraDescriptor >= 0) lookEntries.push_back(pollfd{extraDescriptor, POLLIN, 0});
  if (secondExtraDescriptor >= 0) lookEntries.push_back(pollfd{secondExtraDescriptor, POLLIN, 0});
  int ready = poll(lookEntries.data(), lookEntries.size(), timeout);
  clockNow = DriverNow();
  callsSinceClock = 0;
  if (ready < 0) {
    // No answer (a signal): an ordinary look instead.
    LookAtSockets(clockNow);
    return;
  }
  TakeLook(clockNow);
}

int EmulatedTcpDriver::Impl::OpenSockets() const {
  int count = static_cast<int>(listeners.size() + closing.size());
  for (const auto& entry : listeners) count += static_cast<int>(entry.second.waiting.size());
  for (const Handle& handle : handles) {
    if (handle.stream || handle.connecting.valid()) ++count;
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
  written.clear();
  for (auto& [port, listener] : listeners) close(listener.descriptor);
  listeners.clear();
}

}  // namespace tarnwick
