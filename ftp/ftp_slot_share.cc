#include "ftp/ftp_slot_share.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/server.h"

namespace tarnwick {

namespace {

constexpr std::array<std::uint8_t, 4> kNoPeer{};

int LastSlot(const Server& server) {
  return server.config.lastFtpSlot < static_cast<int>(kSlotCount) ? server.config.lastFtpSlot
                                                                  : static_cast<int>(kSlotCount) - 1;
}

// Slots holding no session: listening, or saying goodbye and about to take
// the next waiting client once the connection is gone.
int FreeSlots(const Server& server) {
  int count = 0;
  for (int i = 0; i <= LastSlot(server); ++i) {
    const FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(i)];
    if (s.peer == kNoPeer || s.state == FtpState::kClosing) ++count;
  }
  return count;
}

// A session in the middle of a transfer, or of the command that starts one.
bool InTransfer(FtpState state) {
  switch (state) {
    case FtpState::kSending:
    case FtpState::kReceiving:
    case FtpState::kDrainingUpload:
    case FtpState::kWaitingForData:
    case FtpState::kConnectingData:
    case FtpState::kRunningListing:
      return true;
    default:
      return false;
  }
}

bool LoggedIn(FtpState state) {
  return state != FtpState::kNew && state != FtpState::kAwaitingLogin && state != FtpState::kCheckingPassword &&
         state != FtpState::kRefusingLogin;
}

// Whether the session on `a` gives way before the one on `b`: not logged in
// first, then the one idle the longest (its idle time-out falls due
// first), then the lower slot.
bool GoesBefore(const Server& server, int a, int b) {
  const FtpSlot& sa = server.ftpSlots[static_cast<std::size_t>(a)];
  const FtpSlot& sb = server.ftpSlots[static_cast<std::size_t>(b)];
  bool inA = LoggedIn(sa.state);
  bool inB = LoggedIn(sb.state);
  if (inA != inB) return !inA;
  if (sa.idleDeadline != sb.idleDeadline) return sa.idleDeadline < sb.idleDeadline;
  return a < b;
}

}  // namespace

bool FtpGivesWayToWaitingClients(const Server& server, int slot, const ConnectionStatus& status) {
  const ServerConfig& config = server.config;
  if (config.ftpshare <= 0 || status.waitingElsewhere <= 0) return false;
  const FtpSlot& own = server.ftpSlots[static_cast<std::size_t>(slot)];
  if (own.peer == kNoPeer || own.state == FtpState::kClosing || InTransfer(own.state)) return false;
  // As many slots give way as clients wait, not more.
  int needed = status.waiting - FreeSlots(server);
  if (needed <= 0) return false;
  int held = 0;    // live sessions of this address
  int before = 0;  // those of them that give way before this one
  for (int i = 0; i <= LastSlot(server); ++i) {
    const FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(i)];
    if (s.peer != own.peer || s.state == FtpState::kClosing) continue;
    ++held;
    if (i != slot && !InTransfer(s.state) && GoesBefore(server, i, slot)) ++before;
  }
  int surplus = held - config.ftpshare;
  return before < surplus && before < needed;
}

}  // namespace tarnwick
