#include "core/session_tables.h"

#include <utility>

#include "core/server.h"

namespace tarnwick {

void ClearHttpSlot(Server& server, int slot) {
  // Reset by value, then restore the connection, so a field added later is
  // cleared without being named; the assignment lets the old file go.
  HttpSlot& record = server.httpSlots[static_cast<std::size_t>(slot)];
  HttpSlot cleared;
  cleared.connectTime = record.connectTime;
  cleared.connectMonotonic = record.connectMonotonic;
  cleared.lastStatus = record.lastStatus;
  cleared.handle = record.handle;
  record = std::move(cleared);
}

void RecycleHttpSlot(Server& server, int slot) {
  HttpSlot& record = server.httpSlots[static_cast<std::size_t>(slot)];
  server.net.TcpClose(record.handle);
  record.handle = server.net.TcpListen(server.config.porthttp);
  ClearHttpSlot(server, slot);
  // The new listener may take a client already waiting in the backlog on its
  // first status check; a fresh lastStatus makes that client's connect time
  // be taken anew instead of inheriting the old session's.
  record.lastStatus = 0;
}

void ClearFtpSlot(Server& server, int slot) {
  // Reset by value, then restore what a new session inherits from the last
  // one on this slot, so a field added later is cleared without being named.
  FtpSlot& record = server.ftpSlots[static_cast<std::size_t>(slot)];
  // A check whose session is gone is never answered.
  if (record.passwordTicket != kNoPasswordTicket) server.passwords.Cancel(record.passwordTicket);
  FtpSlot cleared;
  cleared.controlHandle = record.controlHandle;
  cleared.transferType = record.transferType;
  cleared.renameFrom = std::move(record.renameFrom);
  cleared.permissions = std::move(record.permissions);
  cleared.idleSecond = record.idleSecond;
  cleared.dataMode = record.dataMode;
  cleared.pasvPort = record.pasvPort;
  record = std::move(cleared);
}

}  // namespace tarnwick
