#include "ftp/ftp_store.h"

#include <string>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"

namespace tarnwick {

using namespace data_connection;

void FtpStore(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::string path = BuildTransferPath(s, command.argument);
  std::string shown = ClientPath(command.argument);
  if (HasWildcard(path)) {
    server.net.SendLine(s.controlHandle, "550 " + shown + std::string(kUnavailableTail));
    return;
  }
  if (shown.ends_with('/') || TransferPathClimbs(s, command.argument)) {
    server.net.SendLine(s.controlHandle, "553 " + shown + std::string(kNameNotAllowedTail));
    return;
  }
  // A missing file is created now, so that the name test below sees it. An
  // existing one keeps its content until the data connection is there: a
  // STOR that fails before that leaves it as it was.
  DosFile file;
  FileErrorCode opened = server.files.Open(path, OpenMode::kReadWrite, file);
  file.Close();
  if (server.files.FindFirstFile(path).empty()) {
    server.net.SendLine(s.controlHandle, "553 " + shown + std::string(kNameNotAllowedTail));
    return;
  }
  if (opened != kFileOk) {
    server.net.SendLine(s.controlHandle, "550 " + shown + std::string(kUnavailableTail));
    return;
  }

  if (s.dataMode == kDataActive) {
    server.net.SendLine(s.controlHandle, kActiveOpening);
    SocketHandle handle = OpenActiveConnection(server, s);
    if (handle < 0) {
      server.net.SendLine(s.controlHandle, kCannotOpen);
      return;
    }
    s.dataHandle = handle;
    LogFtpEvent(server, slot, command.verb + " " + path);
    BeginReceiving(server, slot, command.verb, path);
    return;
  }
  // The connection is looked at before the 150 goes out: a client waits for
  // that reply before it sends (and, for an empty file, closes), so the
  // connection is still open and its peer can be told.
  PassiveState state = LookAtPassiveConnection(server, slot);
  server.net.SendLine(s.controlHandle, kPassiveUpload);
  if (state == PassiveState::kListening) {
    BeginDataWait(server, slot, command.verb, command.argument);
  } else {
    ContinuePassiveCommand(server, slot, command.verb, command.argument, state);
  }
}

}  // namespace tarnwick
