#include "ftp/passive_arrivals.h"

#include "core/server.h"
#include "ftp/data_connection.h"

namespace tarnwick {

void TakePassiveArrivals(Server& server, int slot) {
  FtpSlot& s = data_connection::SlotOf(server, slot);
  if (s.state != FtpState::kLoggedIn && s.state != FtpState::kWaitingForData) return;
  // An active session's data handle is its own connect, never a listener.
  if (s.dataMode == DataMode::kActive || s.dataHandle < 0) return;
  data_connection::TakeArrivals(server, slot);
}

}  // namespace tarnwick
