#include "ftp/ftp_file_commands.h"

#include <cstddef>
#include <string>

#include "core/log.h"
#include "core/server.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"

namespace tarnwick {
namespace {

constexpr char kQuote = '"';

FtpSlot& SlotOf(Server& server, int slot) { return server.ftpSlots[static_cast<std::size_t>(slot)]; }

bool IsMakeVerb(std::string_view verb) { return verb == "MKD" || verb == "XMKD"; }

// Whether a path below the root names the root itself: nothing but
// separators and "." components. "/", "\\", "//", ".." (cleaned to nothing)
// and a missing argument all come to that from the root directory.
bool NamesTheRoot(std::string_view belowRoot) {
  while (true) {
    std::size_t cut = belowRoot.find('\\');
    std::string_view component = belowRoot.substr(0, cut);
    if (!component.empty() && component != ".") return false;
    if (cut == std::string_view::npos) return true;
    belowRoot.remove_prefix(cut + 1);
  }
}

}  // namespace

void FtpRenameFrom(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  if (path.refused) return server.net.SendLine(s.controlHandle, NotTakenReply(kCodeFileUnavailable, kPathNotFound));
  // The account's root is not renamed.
  if (NamesTheRoot(path.belowRoot)) {
    return server.net.SendLine(s.controlHandle, NotTakenReply(kCodeFileUnavailable, kPathFileAccessError));
  }
  // Whether the entry exists shows only at RNTO.
  s.renameFrom = path.full;
  server.net.SendLine(s.controlHandle, kRenamePending);
}

void FtpRenameTo(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  if (path.refused) return server.net.SendLine(s.controlHandle, NotTakenReply(kCodeFileUnavailable, kPathNotFound));
  // Without an RNFR in this session there is nothing to rename; the file
  // services are not asked to rename an empty path.
  if (s.renameFrom.empty()) return server.net.SendLine(s.controlHandle, kBadSequence);
  // renameFrom stays: a second RNTO tries the same old name again.
  FileErrorCode code = server.files.Rename(s.renameFrom, path.full);
  if (code != kFileOk) return server.net.SendLine(s.controlHandle, NotTakenReply(kCodeFileUnavailable, code));
  server.net.SendLine(s.controlHandle, kFileActionOkay);
  LogFtpEvent(server, slot, "Renamed " + std::string(1, kQuote) + s.renameFrom + kQuote + " as " + kQuote + path.full +
                                kQuote);
}

void FtpDelete(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  FileErrorCode code = path.refused ? kPathNotFound : server.files.DeleteFiles(path.full);
  if (code != kFileOk) return server.net.SendLine(s.controlHandle, NotTakenReply(kCodeFileUnavailable, code));
  server.net.SendLine(s.controlHandle, kFileActionOkay);
  LogFtpEvent(server, slot, "DELE " + path.normalised);
}

void FtpDirectoryCommand(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  FileErrorCode code = kPathNotFound;
  if (!IsMakeVerb(command.verb) && NamesTheRoot(path.belowRoot)) {
    code = kPathFileAccessError;  // the account's root is not removed
  } else if (!path.refused) {
    LogMessage(server, "Using: " + path.full);
    code = IsMakeVerb(command.verb) ? server.files.MakeDirectory(path.full) : server.files.RemoveDirectory(path.full);
  }
  if (code != kFileOk) {
    return server.net.SendLine(s.controlHandle, DirectoryFailedReply(code));
  }
  LogFtpEvent(server, slot, command.verb + " " + path.belowRoot);
  if (IsMakeVerb(command.verb)) {
    server.net.SendLine(s.controlHandle, DirectoryReply(ClientPath(path.belowRoot), true));
  } else {
    server.net.SendLine(s.controlHandle, kDirectoryRemoved);
  }
}

void FtpPrintDirectory(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  server.net.SendLine(s.controlHandle, DirectoryReply(ClientPath(s.currentDir), false));
}

}  // namespace tarnwick
