#include "http/busy_slot_limits.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/server.h"

namespace tarnwick {

namespace {

constexpr std::array<std::uint8_t, 4> kNoPeer{};

// Slots before `slot` held by the same address. Only the surplus slots of
// an address (those past its first httpshare, in slot order) give way, so
// one pass closes no more than the surplus.
int EarlierSlotsOfPeer(const Server& server, int slot) {
  const HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  int count = 0;
  for (int i = 0; i < slot; ++i) {
    if (server.httpSlots[static_cast<std::size_t>(i)].peer == http.peer) ++count;
  }
  return count;
}

// Slots holding no client: listening, or recycled this pass and about to
// take the next waiting client on their next status call.
int FreeSlots(const Server& server) {
  int count = 0;
  for (int i = 0; i <= server.config.lastHttpSlot && i < static_cast<int>(kSlotCount); ++i) {
    if (server.httpSlots[static_cast<std::size_t>(i)].peer == kNoPeer) ++count;
  }
  return count;
}

}  // namespace

bool GivesWayToWaitingClients(Server& server, int slot, const ConnectionStatus& status) {
  // As many slots give way as clients wait, not more.
  if (status.waiting <= 0 || FreeSlots(server) >= status.waiting) return false;
  const HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  const ServerConfig& config = server.config;
  if (config.httpbusylimit > 0) {
    double now = server.clock.MonotonicSeconds();
    // No answer yet: the request is late. An answer under way: its reader
    // has taken no chunk for the limit.
    double since = http.filePath.empty() ? http.connectMonotonic : http.lastSendMonotonic;
    if (now > since + config.httpbusylimit) return true;
  }
  return config.httpshare > 0 && status.waitingElsewhere > 0 && http.peer != kNoPeer &&
         EarlierSlotsOfPeer(server, slot) >= config.httpshare;
}

}  // namespace tarnwick
