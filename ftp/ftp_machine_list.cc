/*
 * Answers the machine-readable listing commands with entry data from the DOS file services;
 * EntryFacts writes the facts for the listing and the single entry alike. FtpMachineList checks
 * the directory and starts the transfer, and SendMachineList works out the directory again from
 * the same argument, sends the lines and finishes. A single entry and a modification time need no
 * data connection and are answered at once on the control connection.
 */
#include "ftp/ftp_machine_list.h"

#include <string>
#include <vector>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "ftp/listing_arguments.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

using data_connection::SlotOf;

// The directory MLSD lists; empty when `argument` names none.
std::string MachineListDirectory(Server& server, const FtpSlot& s, std::string_view argument) {
  std::string directory = BuildTransferPath(s, argument);
  // BuildTransferPath keeps trailing backslashes, so one is added only when missing; callers can
  // then append "*.*" directly.
  if (!directory.ends_with('\\')) directory += '\\';
  return server.files.DirectoryExists(directory) ? directory : std::string();
}

}  // namespace

std::string EntryFacts(const DirectoryEntry& entry) {
  std::string facts = entry.isDirectory ? "type=dir;" : "type=file;";
  if (!entry.isDirectory) facts += "size=" + PlainDigits(entry.size) + ";";
  // Without a known time the fact is left out, not sent empty: a file of 5 bytes then gives
  // "type=file;size=5;".
  if (!entry.utcModified.empty()) facts += "modify=" + entry.utcModified + ";";
  return facts;
}

void FtpMachineList(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  // The climb test comes first, so the disk is not asked about a directory outside the root.
  if (TransferPathClimbs(s, command.argument) || MachineListDirectory(server, s, command.argument).empty()) {
    return server.net.SendLine(s.controlHandle,
                               PathReply(kCodeFileUnavailable, ClientPath(command.argument), kNoSuchDirectoryTail));
  }
  data_connection::StartDataTransfer(server, slot, command.verb, command.argument);
}

void SendMachineList(Server& server, int slot, SocketHandle handle, std::string_view verb, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  std::string directory = MachineListDirectory(server, s, argument);
  LogFtpEvent(server, slot, std::string(verb) + " " + directory + "*.*");
  std::vector<DirectoryEntry> entries;
  // A directory that went away during the wait lists nothing.
  if (!directory.empty()) server.files.ListDirectory(directory + "*.*", entries);
  std::string text;
  for (const DirectoryEntry& entry : entries) {
    text += EntryFacts(entry);
    text += ' ';
    text += entry.dosName;
    text += "\r\n";
    WriteListingBatch(server, handle, text, false);
  }
  // This call is made even when there were no entries, and true marks the end of the text. It must
  // come before FinishListing, which ends the use of the handle.
  WriteListingBatch(server, handle, text, true);
  FinishListing(server, s, handle);
}

void FtpMachineListEntry(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  // The replies show the path as the client knows it, never the disk path; without an argument
  // that is the current directory.
  std::string shown = ClientPath(command.argument.empty() ? s.currentDir : command.argument);
  std::string path = BuildTransferPath(s, command.argument);
  DirectoryEntry entry;
  // DescribeEntry is reached only with a path inside the root that names a single entry, since a
  // wildcard is refused before it.
  if (TransferPathClimbs(s, command.argument) || data_connection::HasWildcard(path) ||
      server.files.DescribeEntry(path, entry) != kFileOk) {
    return server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kNotFoundTail));
  }
  server.net.SendLine(s.controlHandle, "250-Listing " + shown + "\r\n " + EntryFacts(entry) + " " + shown +
                                           "\r\n250 End.");
}

void SendModificationTime(Server& server, int slot, std::string_view path, std::string_view shown) {
  FtpSlot& s = SlotOf(server, slot);
  DirectoryEntry entry;
  // An entry without a time is refused like a missing one, because the 213 reply would have
  // nothing to carry.
  if (server.files.DescribeEntry(path, entry) != kFileOk || entry.utcModified.empty()) {
    return server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, shown, kUnavailableTail));
  }
  server.net.SendLine(s.controlHandle, ModificationTimeReply(entry.utcModified));
}

}  // namespace tarnwick
