/*
 * Turns the argument of a listing command into a pattern to read, sends the resulting text in
 * batches, and closes the listing with its reply and the end of the data connection.
 */
#include "ftp/listing_arguments.h"

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"

namespace tarnwick {

std::string_view WithoutListOptions(std::string_view argument) {
  while (!argument.empty() && argument.front() == '-') {
    std::size_t blank = argument.find(' ');
    // "-la" has no blank, so nothing is left of it; "-a  -l pub" loses "-a", both blanks, then
    // "-l", and leaves "pub".
    argument = blank == std::string_view::npos ? std::string_view() : argument.substr(blank + 1);
    while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
  }
  return argument;
}

std::string DirectoryListingPattern(Server& server, const FtpSlot& s, std::string_view argument) {
  std::string pattern = BuildTransferPath(s, argument);
  if (pattern.ends_with('\\')) return pattern + "*.*";
  if (server.files.DirectoryExists(pattern)) return pattern + "\\*.*";
  return pattern;
}

void WriteListingBatch(Server& server, SocketHandle handle, std::string& text, bool last) {
  // A text of exactly kListingBatch bytes still waits; an empty one is not written even with
  // `last`.
  if (text.empty() || (!last && text.size() <= kListingBatch)) return;
  server.net.TcpWrite(handle, text);
  text.clear();
}

void FinishListing(Server& server, FtpSlot& s, SocketHandle handle) {
  server.net.SendLine(s.controlHandle, kDownloadDone);
  // A handle other than the slot's own is closed by itself, and the slot's data connection stays
  // untouched.
  if (handle == s.dataHandle) {
    data_connection::CloseDataConnection(server, s);
  } else {
    server.net.TcpClose(handle);
  }
}

}  // namespace tarnwick
