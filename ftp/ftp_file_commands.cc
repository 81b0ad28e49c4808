#include "ftp/ftp_file_commands.h"

#include <cstddef>
#include <string>

#include "core/log.h"
#include "core/server.h"
#include "ftp/ftp_log_line.h"
#include "ftp/run_ftp_command.h"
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

bool HoldsParentComponent(std::string_view path) {
  while (true) {
    std::size_t cut = path.find_first_of("\\/");
    if (path.substr(0, cut) == "..") return true;
    if (cut == std::string_view::npos) return false;
    path.remove_prefix(cut + 1);
  }
}

FtpPath ResolveFtpPath(const FtpSlot& slot, std::string_view argument) {
  FtpPath path;
  path.normalised = ReplaceAll(argument, "/", "\\");
  while (!path.normalised.empty() && path.normalised.back() == '\\') path.normalised.pop_back();
  path.belowRoot = (!path.normalised.empty() && path.normalised.front() == '\\') ? path.normalised
                                                                                  : slot.currentDir + path.normalised;
  path.full = slot.rootDir + path.belowRoot;
  // The argument has lost every ".." in its clean-up, so this only guards
  // the rule that nothing below the root may climb out of it.
  path.refused = HoldsParentComponent(path.belowRoot);
  return path;
}

void FtpRenameFrom(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  FtpPath path = ResolveFtpPath(s, command.argument);
  if (path.refused) return server.net.SendLine(s.controlHandle, NotTakenReply(kPathNotFound));
  // The account's root is not renamed.
  if (NamesTheRoot(path.belowRoot)) return server.net.SendLine(s.controlHandle, NotTakenReply(kPathFileAccessError));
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
  if (!IsMakeVerb(command.verb) && NamesTheRoot(path.belowRoot)) {
    code = kPathFileAccessError;  // the account's root is not removed
  } else if (!path.refused) {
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
