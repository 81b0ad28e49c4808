// The state of the emulated driver, shared by its files: the handle table
// (numbers first freed, first reused), one listening socket per port shared
// by the passive opens on it, the connections still closing, and the two
// records the driver shows through ES:DI. tcp_driver.cc answers the calls;
// tcp_driver_wait.cc keeps the sockets moving, looks at their readiness and
// waits when all is idle.
//
// Readiness: instead of trying an accept, a receive or a peek on every call
// (most of which would only hear "nothing yet"), the driver looks at all its
// sockets with one poll at most every readinessSeconds, and after every idle
// wait, and tries only the sockets that showed something. What arrives in
// between is seen at the next look; the idle wait's own poll sees it at once.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "host/driver_interface.h"
#include "host/machine.h"
#include "host/tcp_driver.h"
#include "host/tcp_sockets.h"
#include "host/tcp_stream.h"
#include "host/unique_fd.h"

namespace tarnwick {

// Monotonic seconds, the driver's clock for stalls, drains and grace times.
double DriverNow();

struct EmulatedTcpDriver::Impl {
  // kConnecting: an active open whose connect is still under way.
  enum class Kind { kFree, kListening, kConnecting, kConnected, kDead };

  struct Listener;
  struct Handle {
    Kind kind = Kind::kFree;
    std::uint16_t localPort = 0;
    bool usesListener = false;  // counted among the users of localPort's listener
    // That listener, while the handle listens (a listener with users stays).
    Listener* listener = nullptr;
    IpBytes peer{};
    std::uint16_t peerPort = 0;
    std::unique_ptr<TcpStream> stream;
    // While connecting: the socket and when the connect's time-out runs out.
    UniqueFd connecting;
    double connectDeadline = 0;
    int unreadSeen = 0;  // unread input at the last idle wait
    bool writePending = false;  // written since the last SendWritten
    std::uint64_t lastWriteTurn = 0;  // `turn` at the last write
  };

  struct Listener {
    int descriptor = -1;
    int users = 0;          // handles on this port, listening or taken from it
    double idleSince = 0;   // when users fell to 0
    // Whether an accept may find a connection: set by a look that saw the
    // socket readable, cleared by an accept that found none. After a
    // connection was taken the backlog is looked at again (one poll of this
    // socket alone) before the next accept, since an empty accept costs far
    // more than a poll.
    bool mayHavePending = true;
    bool recheck = false;
    // At the descriptor limit no accept is tried, and the idle wait does
    // not ask about the socket, before this time.
    double restUntil = 0;
    // Connections taken while no handle listened on the port (every slot
    // busy), oldest first, for the next passive opens; so the servers can
    // tell that clients wait, and from where.
    struct Waiting {
      UniqueFd socket;
      IpBytes peer{};
      std::uint16_t peerPort = 0;
    };
    std::deque<Waiting> waiting{};
  };

  Impl(FarMemory& memory, TcpDriverOptions options);
  ~Impl();

  // The handle table.
  Handle* Find(std::uint16_t number);  // nullptr for a free or unknown number
  int TakeNumber();  // -1 when none is free
  void ReleaseListener(std::uint16_t port, double now);
  void Free(int number, double now);  // the number goes to the back of the line
  void Drop(Handle& handle);
  // Accept for a listening handle whose listener may have a connection waiting.
  void TakePending(Handle& handle, double now);
  // Moves a connecting handle on: connected once its connect completed,
  // dead when it failed or its time-out ran out.
  void AdvanceConnect(Handle& handle, double now);
  // After a failed accept on `listener` (errno says why): at the descriptor
  // limit the listener rests a moment and the limit becomes news once.
  void AcceptFailed(Listener& listener, double now);
  // Whether a connection may be accepted and still leave kSpareDescriptors
  // of the process's limit for what its answer opens (files, the listing
  // program's pipe, the log); false, with errno EMFILE, when not.
  bool RoomForAnotherSocket();
  static constexpr int kSpareDescriptors = 32;
  // Takes the connections pending on a port nobody listens on into its
  // waiting line, up to kMaxWaiting (tcp_driver_waiting.cc).
  void TakeWaiting(std::uint16_t port, Listener& listener, double now);
  bool SomeoneListens(std::uint16_t port) const;
  // Hands the oldest connection of the waiting line to a listening handle;
  // false when the line is empty.
  bool TakeFromWaiting(Handle& handle, double now);
  // Fills the waiting counts of the connection record for `handle`.
  void ShowWaiting(const Handle& handle);
  static constexpr std::size_t kMaxWaiting = 16;

  // The driver calls (tcp_driver.cc).
  void Information(RegisterBlock& r);
  void OpenFailed(RegisterBlock& r, std::uint8_t code, int error);
  void PassiveOpen(RegisterBlock& r, double now);
  void ActiveOpen(RegisterBlock& r, double now);
  void Close(RegisterBlock& r, double now);
  void Read(RegisterBlock& r);
  void Write(RegisterBlock& r, double now);
  void Status(RegisterBlock& r, double now);
  void Call(RegisterBlock& r);  // upkeep, then the call AX names

  // Upkeep, readiness and the idle wait (tcp_driver_wait.cc).
  void Housekeeping(double now);  // flush, drop the stalled, advance closes
  // Flushes the connections written since the last time, but `beingClosed`
  // (a handle being closed by this call, whose close flushes it itself).
  void SendWritten(double now, int beingClosed = -1);
  void LookAtSockets(double now);  // one poll of every socket, then upkeep
  // Hands what the poll in lookEntries saw (listeners, connected handles,
  // closing streams, in that order) to each socket, then the upkeep.
  void TakeLook(double now);
  void Wait(int milliseconds, int extraDescriptor, int secondExtraDescriptor = -1);
  int OpenSockets() const;
  void CloseAll();

  FarMemory& memory;
  TcpDriverOptions options;
  std::vector<Handle> handles;
  std::deque<int> freeNumbers;
  std::map<std::uint16_t, Listener> listeners;
  std::vector<std::unique_ptr<TcpStream>> closing;  // closed handles still delivering or draining
  bool activity = false;
  double lastDescriptorLimit = -1e300;  // when an accept last failed for want of descriptors
  // The process's soft limit on descriptors as last read (RoomForAnotherSocket
  // reads it again when near it).
  long descriptorLimit = 0;
  bool descriptorLimitNews = false;  // reached since TakeDescriptorLimitReached last asked
  std::vector<int> written;  // numbers of the connections with writes not yet sent
  // Counts the calls of another kind than a write (polls aside): writes
  // with the same count follow one another.
  std::uint64_t turn = 1;
  double lastLook = -1e300;  // when LookAtSockets last ran
  static constexpr int kCallsPerClockRead = 16;
  int callsSinceClock = kCallsPerClockRead;  // the first call reads the clock
  double clockNow = 0;  // the clock at its last reading
  std::vector<pollfd> lookEntries;  // kept between looks, so a look allocates nothing
  std::uint8_t infoRecord[kDriverInfoRecordSize]{};
  std::uint8_t connectionRecord[kConnectionRecordSize]{};
  std::uint16_t infoSegment = 0, connectionSegment = 0;
};

}  // namespace tarnwick
