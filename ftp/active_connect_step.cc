/*
 * Drops or polls a slot's pending connect; ABOR is tested first, so it wins even when the connect
 * has just completed.
 */
#include "ftp/active_connect_step.h"

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_replies.h"

namespace tarnwick {

using namespace data_connection;

void FtpConnectStep(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kConnectingData) return;
  if (command.verb == "ABOR") {
    CloseDataConnection(server, s);
    s.pendingVerb.clear();
    s.pendingArgument.clear();
    s.state = FtpState::kLoggedIn;
    server.net.SendLine(s.controlHandle, kDownloadAborted);
    return;
  }
  // The result is not needed: false leaves the slot's state unchanged, so the next pass looks
  // again.
  ContinueActiveCommand(server, slot);
}

}  // namespace tarnwick
