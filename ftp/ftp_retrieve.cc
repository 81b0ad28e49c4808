#include "ftp/ftp_retrieve.h"

#include <string>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_machine_list.h"
#include "ftp/ftp_replies.h"

namespace tarnwick {

using namespace data_connection;

void FtpRetrieve(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::string path = BuildTransferPath(s, command.argument);
  std::string shown = ClientPath(command.argument);
  if (shown.ends_with('/') || TransferPathClimbs(s, command.argument) || server.files.FindFirstFile(path).empty()) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kNotFoundTail));
    return;
  }
  // The search accepts patterns; the transfer needs the one file the path
  // names, so a wildcard, or a name that cannot be opened, ends here
  // before any data connection is touched.
  DosFile file;
  if (HasWildcard(path) || server.files.Open(path, OpenMode::kRead, file) != kFileOk) {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kUnavailableTail));
    return;
  }
  if (command.verb == "SIZE") {
    server.net.SendLine(s.controlHandle, SizeReply(file.Length()));
    return;
  }
  if (command.verb == "MDTM") return SendModificationTime(server, slot, path, shown);
  // A restart point past the end is refused before any data connection;
  // one at the end sends nothing and completes.
  if (s.transferRestart > file.Length()) return server.net.SendLine(s.controlHandle, kRestartPastEnd);
  s.downloadLength = file.Length();
  file.Close();
  StartDataTransfer(server, slot, command.verb, command.argument);
}

}  // namespace tarnwick
