#include "ftp/ftp_file_commands.h"

#include <cstddef>
#include <string>

#include "core/log.h"
#include "core/server.h"
#include "ftp/error_text.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr char kQuote = '"';

FtpSlot& SlotOf(Server& server, int slot) { return server.ftpSlots[static_cast<std::size_t>(slot)]; }

std::string ClientPath(std::string_view dosPath) { return ReplaceAll(dosPath, "\\", "/"); }

std::string NotTakenReply(FileErrorCode code) {
  return "550 Requested action not taken. (" + ErrorText(code) + ")";
}

bool IsMakeVerb(std::string_view verb) { return verb == "MKD" || verb == "XMKD"; }

}  // namespace

void FtpRenameFrom(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  if (path.refused) return server.net.SendLine(s.controlHandle, NotTakenReply(kPathNotFound));
  // Whether the entry exists shows only at RNTO.
  s.renameFrom = path.full;
  server.net.SendLine(s.controlHandle, "350 Requested file action pending further information.");
}

void FtpRenameTo(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  if (path.refused) return server.net.SendLine(s.controlHandle, NotTakenReply(kPathNotFound));
  // Without an RNFR in this session there is nothing to rename; the file
  // services are not asked to rename an empty path.
  if (s.renameFrom.empty()) return server.net.SendLine(s.controlHandle, "503 Bad sequence of commands.");
  // renameFrom stays: a second RNTO tries the same old name again.
  FileErrorCode code = server.files.Rename(s.renameFrom, path.full);
  if (code != kFileOk) return server.net.SendLine(s.controlHandle, NotTakenReply(code));
  server.net.SendLine(s.controlHandle, "250 Okay.");
  LogFtpEvent(server, slot, "Renamed " + std::string(1, kQuote) + s.renameFrom + kQuote + " as " + kQuote + path.full +
                                kQuote);
}

void FtpDelete(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  FileErrorCode code = path.refused ? kPathNotFound : server.files.DeleteFiles(path.full);
  if (code != kFileOk) return server.net.SendLine(s.controlHandle, NotTakenReply(code));
  server.net.SendLine(s.controlHandle, "250 Okay.");
  LogFtpEvent(server, slot, "DELE " + path.normalised);
}

void FtpDirectoryCommand(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  FileErrorCode code = kPathNotFound;
  if (!path.refused) {
    LogMessage(server, "Using: " + path.full);
    code = IsMakeVerb(command.verb) ? server.files.MakeDirectory(path.full) : server.files.RemoveDirectory(path.full);
  }
  if (code != kFileOk) {
    return server.net.SendLine(s.controlHandle, "550 Unable to create directory (" + ErrorText(code) + ")");
  }
  LogFtpEvent(server, slot, command.verb + " " + path.belowRoot);
  if (IsMakeVerb(command.verb)) {
    server.net.SendLine(s.controlHandle, "257 " + std::string(1, kQuote) + ClientPath(path.belowRoot) + kQuote +
                                             " : The directory was successfully created.");
  } else {
    server.net.SendLine(s.controlHandle, "250 The directory was successfully removed.");
  }
}

void FtpPrintDirectory(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  server.net.SendLine(s.controlHandle, "257 " + std::string(1, kQuote) + ClientPath(s.currentDir) + kQuote);
}

}  // namespace tarnwick
