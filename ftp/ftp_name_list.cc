/*
 * Sends bare entry names over the data connection in two stages linked by the argument.
 * FtpNameList checks the path and reads the directory once, so a bad path gets its 550 before a
 * transfer starts. SendNameList builds the pattern and reads again, so the names are those present
 * when the connection is ready.
 */
#include "ftp/ftp_name_list.h"

#include <string>
#include <vector>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "ftp/listing_arguments.h"

namespace tarnwick {

void FtpNameList(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = data_connection::SlotOf(server, slot);
  std::string_view argument = WithoutListOptions(command.argument);
  if (TransferPathClimbs(s, argument)) {
    return server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, ClientPath(argument), kNotFoundTail));
  }
  std::vector<DirectoryEntry> entries;
  // Only the result code counts here; the entries read are dropped.
  if (server.files.ListDirectory(DirectoryListingPattern(server, s, argument), entries) != kFileOk) {
    return server.net.SendLine(s.controlHandle,
                               PathReply(kCodeFileUnavailable, ClientPath(argument), kNoSuchDirectoryTail));
  }
  // The argument goes on without its list options, so SendNameList builds the same pattern as the
  // check above.
  data_connection::StartDataTransfer(server, slot, command.verb, argument);
}

void SendNameList(Server& server, int slot, SocketHandle handle, std::string_view verb, std::string_view argument) {
  FtpSlot& s = data_connection::SlotOf(server, slot);
  std::string pattern = DirectoryListingPattern(server, s, argument);
  LogFtpEvent(server, slot, std::string(verb) + " " + pattern);
  // Read through the DOS file services in this process: the names are
  // the same as LIST's, and no program has to run for them.
  std::vector<DirectoryEntry> entries;
  // The result is not tested: with no entries the client gets an empty list, and the transfer
  // still ends through FinishListing.
  server.files.ListDirectory(pattern, entries);
  std::string text;
  for (const DirectoryEntry& entry : entries) {
    text += entry.dosName;
    text += "\r\n";
    WriteListingBatch(server, handle, text, false);
  }
  WriteListingBatch(server, handle, text, true);
  FinishListing(server, s, handle);
}

}  // namespace tarnwick
