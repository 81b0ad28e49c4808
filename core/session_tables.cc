#include "core/session_tables.h"

#include "core/server.h"

namespace tarnwick {

void ClearHttpSlot(Server& server, int slot) {
  HttpSlot& record = server.httpSlots[static_cast<std::size_t>(slot)];
  record.filePath.clear();
  record.filePos = 0;
  record.request.clear();
  record.fileLength = 0;
  record.file.Close();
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
