#include "ftp/ftp_store.h"

#include <string>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"

namespace tarnwick {

using namespace data_connection;

void FtpStore(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::string path = BuildTransferPath(s, command.argument);
  std::string shown = ClientPath(command.argument);
  if (HasWildcard(path)) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kUnavailableTail));
    return;
  }
  if (shown.ends_with('/') || TransferPathClimbs(s, command.argument)) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeNameNotAllowed, shown, kNameNotAllowedTail));
    return;
  }
  // A missing file is created now, so that the name test below sees it. An
  // existing one keeps its content until the data connection is there: a
  // STOR that fails before that leaves it as it was.
  DosFile file;
  FileErrorCode opened = server.files.Open(path, OpenMode::kReadWrite, file);
  std::int64_t length = file.Length();
  file.Close();
  if (server.files.FindFirstFile(path).empty()) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeNameNotAllowed, shown, kNameNotAllowedTail));
    return;
  }
  if (opened != kFileOk) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kUnavailableTail));
    return;
  }
  // A restarted STOR continues a file: it cannot start past its end.
  if (s.transferRestart > length) return server.net.SendLine(s.controlHandle, kRestartPastEnd);
  StartDataTransfer(server, slot, command.verb, command.argument);
}

}  // namespace tarnwick
