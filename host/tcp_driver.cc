#include "host/tcp_driver.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/descriptor_limit.h"
#include "host/driver_interface.h"
#include "host/signals.h"
#include "host/tcp_driver_state.h"

namespace tarnwick {

namespace {

constexpr const char* kDriverName = "TARNWICK emulated TCP/IP driver";
constexpr std::uint8_t kVersionMajor = 1, kVersionMinor = 0;
constexpr std::uint16_t kMaximumSegment = 1460;

}  // namespace

double DriverNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

EmulatedTcpDriver::Impl::Impl(FarMemory& callerMemory, TcpDriverOptions driverOptions)
    : memory(callerMemory), options(driverOptions) {
  handles.resize(static_cast<std::size_t>(std::clamp(options.handleCount, 1, 32767)));
  for (std::size_t i = 0; i < handles.size(); ++i) freeNumbers.push_back(static_cast<int>(i));
  infoSegment = memory.Register(infoRecord, sizeof infoRecord);
  connectionSegment = memory.Register(connectionRecord, sizeof connectionRecord);
  // A send from a file cannot ask, as send does, not to be signalled when
  // the peer has gone.
  IgnoreBrokenPipes();
}

EmulatedTcpDriver::Impl::~Impl() {
  CloseAll();
  memory.Unregister(infoSegment);
  memory.Unregister(connectionSegment);
}

EmulatedTcpDriver::Impl::Handle* EmulatedTcpDriver::Impl::Find(std::uint16_t number) {
  if (number >= handles.size()) return nullptr;
  Handle& handle = handles[number];
  return handle.kind == Kind::kFree ? nullptr : &handle;
}

// A freed number goes to the back of the line, so it is handed out again
// only after every other free number: a slot that closed its handle and
// asks about it on the next pass sees "closed", never someone else.
int EmulatedTcpDriver::Impl::TakeNumber() {
  if (freeNumbers.empty()) return -1;
  int number = freeNumbers.front();
  freeNumbers.pop_front();
  return number;
}

void EmulatedTcpDriver::Impl::ReleaseListener(std::uint16_t port, double now) {
  auto found = listeners.find(port);
  if (found == listeners.end()) return;
  if (--found->second.users <= 0) {
    found->second.users = 0;
    found->second.idleSince = now;
  }
}

void EmulatedTcpDriver::Impl::Free(int number, double now) {
  Handle& handle = handles[static_cast<std::size_t>(number)];
  if (handle.usesListener) ReleaseListener(handle.localPort, now);
  handle = Handle{};
  freeNumbers.push_back(number);
  activity = true;
}

// The connection is gone: the socket is closed now, the number stays
// taken (state 0) until its owner closes it.
void EmulatedTcpDriver::Impl::Drop(Handle& handle) {
  if (handle.stream) handle.stream->Abort();
  handle.stream.reset();
  handle.kind = Kind::kDead;
  activity = true;
}

void EmulatedTcpDriver::Impl::Information(RegisterBlock& r) {
  std::memset(infoRecord, 0, sizeof infoRecord);
  // A driver bound to one address has that address as its own.
  IpBytes own = options.listenAddress == IpBytes{} ? OwnIpv4Address() : options.listenAddress;
  std::copy(own.begin(), own.end(), infoRecord + kDriverInfoOwnAddress);
  PutRecordLong(infoRecord + kDriverInfoNetmask, 0x00FFFFFF);  // 255.255.255.0, first octet first
  PutRecordWord(infoRecord + kDriverInfoMaximumSegment, kMaximumSegment);
  infoRecord[kDriverInfoVersionMajor] = kVersionMajor;
  infoRecord[kDriverInfoVersionMinor] = kVersionMinor;
  PutRecordWord(infoRecord + kDriverInfoHandleCount, static_cast<std::uint16_t>(handles.size()));
  PutRecordWord(infoRecord + kDriverInfoFreeHandles, static_cast<std::uint16_t>(freeNumbers.size()));
  std::size_t length = std::strlen(kDriverName);
  std::memcpy(infoRecord + kDriverInfoText, kDriverName, length);
  infoRecord[kDriverInfoText + length] = kDriverInfoTextEnd;
  r.ax = 0;
  r.es = infoSegment;
  r.di = 0;
  SetErrorCode(r, kErrNone);
}

void EmulatedTcpDriver::Impl::OpenFailed(RegisterBlock& r, std::uint8_t code, int error) {
  r.bx = kNoHandle;
  r.ax = static_cast<std::uint16_t>(error);
  SetErrorCode(r, code);
}

void EmulatedTcpDriver::Impl::PassiveOpen(RegisterBlock& r, double now) {
  std::uint16_t port = r.bx;
  if (freeNumbers.empty()) return OpenFailed(r, kErrNoHandles, EMFILE);
  auto found = listeners.find(port);
  if (found == listeners.end()) {
    int error = 0;
    int descriptor = OpenListener(options.listenAddress, port, error);
    if (descriptor < 0) return OpenFailed(r, kErrCritical, error);
    found = listeners.emplace(port, Listener{descriptor, 0, now, true, false}).first;
  }
  ++found->second.users;
  int number = TakeNumber();
  Handle& handle = handles[static_cast<std::size_t>(number)];
  handle.kind = Kind::kListening;
  handle.localPort = port;
  handle.usesListener = true;
  handle.listener = &found->second;
  r.bx = static_cast<std::uint16_t>(number);
  r.ax = 0;
  SetErrorCode(r, kErrNone);
  activity = true;
}

void EmulatedTcpDriver::Impl::ActiveOpen(RegisterBlock& r, double now) {
  if (freeNumbers.empty()) return OpenFailed(r, kErrNoHandles, EMFILE);
  IpBytes address = OpenAddress(r);
  std::uint16_t port = r.cx;
  auto ticks = static_cast<std::int16_t>(r.dx);
  double seconds = ticks > 0 ? ticks * 10 / kTicksPerTenSeconds : 0;
  int error = 0;
  int descriptor = StartConnect(address, port, error);
  if (descriptor < 0) return OpenFailed(r, kErrCritical, error);
  UniqueFd socketFd(descriptor);
  // A connect that has already failed (a refusal the host knew at once)
  // gets no handle, as before the call returned without waiting.
  int outcome = ConnectOutcome(descriptor);
  if (outcome != 0 && outcome != EINPROGRESS) return OpenFailed(r, kErrCritical, outcome);
  int number = TakeNumber();
  Handle& handle = handles[static_cast<std::size_t>(number)];
  handle.kind = Kind::kConnecting;
  handle.peer = address;
  handle.peerPort = port;
  handle.connecting = std::move(socketFd);
  handle.connectDeadline = now + seconds;
  if (outcome == 0) AdvanceConnect(handle, now);
  r.bx = static_cast<std::uint16_t>(number);
  r.ax = 0;
  SetErrorCode(r, kErrNone);
  activity = true;
}

bool EmulatedTcpDriver::Impl::RoomForAnotherSocket() {
  const int open = OpenSockets();
  if (open + kSpareDescriptors < descriptorLimit) return true;
  // The limit is asked of the host again only near it, so an accept costs
  // no call for it; start-up may have raised it since it was last read.
  descriptorLimit = DescriptorSoftLimit();
  if (open + kSpareDescriptors < descriptorLimit) return true;
  errno = EMFILE;  // as an accept at the limit would fail
  return false;
}

void EmulatedTcpDriver::Impl::AcceptFailed(Listener& listener, double now) {
  listener.mayHavePending = false;
  if (errno != EMFILE && errno != ENFILE) return;
  // Told once for a stretch of such failures, however long it lasts.
  if (now - lastDescriptorLimit >= options.descriptorLimitQuietSeconds) descriptorLimitNews = true;
  lastDescriptorLimit = now;
  // Closed connections that have delivered everything and only wait for
  // their peers to close give their descriptors up at once: a client that
  // keeps answered connections open must not hold them for the whole
  // drain while new clients wait. With room made, the next look accepts.
  std::size_t before = closing.size();
  std::erase_if(closing, [](const std::unique_ptr<TcpStream>& stream) { return stream->OnlyDraining(); });
  if (closing.size() < before) {
    listener.mayHavePending = true;
    return;
  }
  // The connection stays in the backlog, so the socket stays ready: trying
  // again at once would fail again on every pass.
  listener.restUntil = now + options.descriptorLimitRestSeconds;
}

// The connect's time-out runs on the driver's clock; the status calls of
// the passes that follow ask how the connect stands, without waiting.
void EmulatedTcpDriver::Impl::AdvanceConnect(Handle& handle, double now) {
  int outcome = ConnectOutcome(handle.connecting.get());
  if (outcome == EINPROGRESS && now < handle.connectDeadline) return;
  if (outcome == 0) {
    handle.kind = Kind::kConnected;
    handle.stream = std::make_unique<TcpStream>(handle.connecting.release(), now);
    handle.unreadSeen = 0;
    activity = true;
    return;
  }
  handle.connecting.reset();
  Drop(handle);
}

void EmulatedTcpDriver::Impl::Close(RegisterBlock& r, double now) {
  Handle* handle = Find(r.bx);
  if (handle == nullptr) return SetErrorCode(r, kErrBadHandle);
  if (handle->stream) {
    // The socket lives on until its queue is delivered and the peer has
    // closed; the number is free at once.
    bool moved = false;
    if (!handle->stream->AdvanceClose(now, options.drainSeconds, options.stallLimitSeconds, moved)) {
      closing.push_back(std::move(handle->stream));
    }
  }
  Free(r.bx, now);
  SetErrorCode(r, kErrNone);
}

void EmulatedTcpDriver::Impl::Read(RegisterBlock& r) {
  r.ax = 0;
  Handle* handle = Find(r.bx);
  if (handle == nullptr || handle->kind != Kind::kConnected) return SetErrorCode(r, kErrBadHandle);
  std::uint8_t* buffer = memory.Resolve(r.es, r.di, r.cx);
  if (buffer == nullptr) return SetErrorCode(r, kErrBadCall);
  std::size_t count = handle->stream->Receive(buffer, r.cx);
  if (handle->stream->broken()) Drop(*handle);
  if (count > 0) {
    activity = true;
    // What the last idle wait saw unread is gone: whatever is unread at the
    // next wait is new, even when it has the same length.
    handle->unreadSeen = 0;
  }
  r.ax = static_cast<std::uint16_t>(count);
  SetErrorCode(r, kErrNone);
}

void EmulatedTcpDriver::Impl::Write(RegisterBlock& r, double now) {
  Handle* handle = Find(r.bx);
  if (handle == nullptr || handle->kind != Kind::kConnected) return SetErrorCode(r, kErrBadHandle);
  const std::uint8_t* bytes = memory.Resolve(r.es, r.di, r.cx);
  if (bytes == nullptr) return SetErrorCode(r, kErrBadCall);
  // A short write waits for the next call of another kind, so that what is
  // written to the connection right after it (a header's first chunk)
  // goes out in the same segment. The first full write of a turn leaves at
  // once (a slot that writes one chunk a turn pays no copy); the ones that
  // follow it before a call of another kind are gathered into one send.
  const bool follows = handle->lastWriteTurn == turn;
  handle->lastWriteTurn = turn;
  // Bytes that lie in a window on a file go from the file itself, however
  // few: the driver never touches a window's memory, which a file cut short
  // meanwhile would make a fault to read.
  FileWindowSpot spot;
  const bool fromFile = memory.FindFileWindow(bytes, r.cx, spot);
  if (fromFile ? handle->stream->WriteFromFile(spot, r.cx, now, follows)
               : handle->stream->Write(bytes, r.cx, now, follows)) {
    activity = true;
  }
  if (handle->stream->broken()) {
    Drop(*handle);
  } else if (handle->stream->queued() > 0 && !handle->writePending) {
    handle->writePending = true;
    written.push_back(static_cast<int>(r.bx));
  }
  SetErrorCode(r, kErrNone);
}

void EmulatedTcpDriver::Impl::Status(RegisterBlock& r, double now) {
  std::memset(connectionRecord, 0, sizeof connectionRecord);
  r.es = connectionSegment;
  r.di = 0;
  std::uint8_t state = kStateClosed;
  std::uint8_t code = kErrNone;
  Handle* handle = Find(r.bx);
  if (handle == nullptr) {
    code = kErrBadHandle;
  } else {
    // Asked by every listening slot on every pass, so a listener that saw
    // nothing at the last look costs this one test.
    if (handle->kind == Kind::kListening && handle->listener != nullptr &&
        (handle->listener->mayHavePending || !handle->listener->waiting.empty())) {
      TakePending(*handle, now);
    }
    if (handle->kind == Kind::kConnecting) AdvanceConnect(*handle, now);
    if (handle->kind == Kind::kListening) {
      state = kStateListening;
    } else if (handle->kind == Kind::kConnecting) {
      state = kStateSynSent;
    } else if (handle->kind == Kind::kConnected) {
      handle->stream->Flush(now);
      handle->stream->Probe();
      if (handle->stream->broken()) {
        Drop(*handle);
      } else {
        state = handle->stream->peerClosed() ? kStateEnding : kStateEstablished;
        std::copy(handle->peer.begin(), handle->peer.end(), connectionRecord + kConnectionPeerAddress);
        std::size_t queued = handle->stream->queued();
        PutRecordLong(connectionRecord + kConnectionQueuedBytes,
                      static_cast<std::uint32_t>(std::min<std::size_t>(queued, 0xFFFFFFFFu)));
        PutRecordLong(connectionRecord + kConnectionSendRoom,
                      static_cast<std::uint32_t>(std::min<std::size_t>(handle->stream->SendRoom(), 0xFFFFFFFFu)));
        ShowWaiting(*handle);
      }
    }
    PutRecordWord(connectionRecord + kConnectionLocalPort, handle->localPort);
    PutRecordWord(connectionRecord + kConnectionPeerPort, handle->peerPort);
  }
  PutRecordWord(connectionRecord + kConnectionHandle, r.bx);
  connectionRecord[kConnectionState] = state;
  SetStatus(r, state, code);
}

// A listening handle whose port the last look saw a connection waiting on
// takes the next one. After an accept, another may wait behind it: the
// next status call rechecks the port before it tries.
void EmulatedTcpDriver::Impl::TakePending(Handle& handle, double now) {
  if (TakeFromWaiting(handle, now)) return;
  Listener& listener = *handle.listener;
  if (now < listener.restUntil) return;
  if (listener.recheck) {
    listener.recheck = false;
    pollfd entry{listener.descriptor, POLLIN, 0};
    listener.mayHavePending = poll(&entry, 1, 0) != 0;  // an error: try the accept
    if (!listener.mayHavePending) return;
  }
  IpBytes peer{};
  std::uint16_t peerPort = 0;
  int descriptor = RoomForAnotherSocket() ? AcceptPending(listener.descriptor, peer, peerPort) : -1;
  if (descriptor < 0) return AcceptFailed(listener, now);
  listener.recheck = true;  // another may wait behind it
  handle.kind = Kind::kConnected;
  handle.listener = nullptr;
  handle.peer = peer;
  handle.peerPort = peerPort;
  handle.stream = std::make_unique<TcpStream>(descriptor, now);
  handle.unreadSeen = 0;
  activity = true;
}

void EmulatedTcpDriver::Impl::Call(RegisterBlock& r) {
  if (r.ax == kDriverPoll) return SetErrorCode(r, kErrNone);  // nothing to do: every call keeps the sockets moving
  // The clock is read every few calls: what it times (stalls, drains, the
  // listener grace, the next look, a connect's time-out) counts in seconds
  // or in tenths of a millisecond, and a pass makes a dozen calls within
  // microseconds; no call waits.
  if (++callsSinceClock >= kCallsPerClockRead) {
    callsSinceClock = 0;
    clockNow = DriverNow();
  }
  double now = clockNow;
  if (r.ax != kDriverWrite) {
    ++turn;
    // A connection being closed sends its own last bytes, with the close.
    if (!written.empty()) SendWritten(now, r.ax == kDriverClose ? r.bx : -1);
  }
  // A close waits for the next call's look: the look's upkeep would send
  // the closing connection's last bytes apart from its end of stream.
  if (now - lastLook >= options.readinessSeconds && r.ax != kDriverClose) {
    // The upkeep flushes every queue in the order of the handle table: what
    // was written goes first, in the order it was written.
    if (!written.empty()) SendWritten(now);
    LookAtSockets(now);
  }
  switch (r.ax) {
    case kDriverInformation: Information(r); break;
    case kDriverActiveOpen: ActiveOpen(r, now); break;
    case kDriverPassiveOpen: PassiveOpen(r, now); break;
    case kDriverClose:
    case kDriverCloseSecond: Close(r, now); break;
    case kDriverRead: Read(r); break;
    case kDriverWrite: Write(r, now); break;
    case kDriverStatus: Status(r, now); break;
    default: SetErrorCode(r, kErrBadCall); break;
  }
}

EmulatedTcpDriver::EmulatedTcpDriver(FarMemory& memory, TcpDriverOptions options)
    : impl_(std::make_unique<Impl>(memory, options)) {}

EmulatedTcpDriver::~EmulatedTcpDriver() = default;

void EmulatedTcpDriver::HandleInterrupt(RegisterBlock& registers) { impl_->Call(registers); }

void EmulatedTcpDriver::WaitForActivity(int milliseconds, int extraDescriptor) {
  ++impl_->turn;
  impl_->Wait(milliseconds, extraDescriptor);
}

void EmulatedTcpDriver::WaitForActivity(int milliseconds, int extraDescriptor, int secondExtraDescriptor) {
  impl_->Wait(milliseconds, extraDescriptor, secondExtraDescriptor);
}

void EmulatedTcpDriver::SendWritten() {
  ++impl_->turn;
  if (!impl_->written.empty()) impl_->SendWritten(DriverNow());
}

bool EmulatedTcpDriver::TakeActivity() {
  SendWritten();
  bool moved = impl_->activity;
  impl_->activity = false;
  return moved;
}

int EmulatedTcpDriver::OpenSocketCount() const { return impl_->OpenSockets(); }

bool EmulatedTcpDriver::HoldsConnections() const {
  return static_cast<int>(impl_->listeners.size()) != impl_->OpenSockets();
}

bool EmulatedTcpDriver::TakeDescriptorLimitReached() {
  bool reached = impl_->descriptorLimitNews;
  impl_->descriptorLimitNews = false;
  return reached;
}

void EmulatedTcpDriver::CloseAll() { impl_->CloseAll(); }

void EmulatedTcpDriver::SetListenAddress(const IpBytes& address) { impl_->options.listenAddress = address; }

}  // namespace tarnwick
