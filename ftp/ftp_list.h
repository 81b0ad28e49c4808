// LIST: the data connection, the pattern, the listing program run without a
// shell, and its file turned into the lines of a Unix long listing: the name
// of an entry and the line made from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/ftp_command.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

// The file the listing program writes, in the working directory.
constexpr std::string_view kListingFile = "dirlist.tmp";
constexpr std::string_view kListingFileArgument = "DIRLIST.TMP";
constexpr std::string_view kListingOption = "/D";
constexpr std::string_view kListingEnd = "</pre></html>";
constexpr int kListingHeaderLines = 3;
// A batch of listing lines is written once it is longer than this.
constexpr std::size_t kListingBatch = 1200;
// The listing program is ended after this long.
constexpr double kListingSeconds = 10;
// Shown for a month other than 01 to 12.
constexpr std::string_view kUnknownMonth = "???";

// Columns 24 to 35 of an entry line, blanks removed at both ends.
std::string ListingEntryName(std::string_view entry);
// The long-listing line of an entry (CR LF included): type and rights (24),
// the size right-aligned in 13, a blank, the month (3), the day
// right-aligned in 3, a blank, the time (columns 15-19), a blank, the name.
std::string UnixListingLine(std::string_view entry, std::int64_t size);

// LIST: a 550 for a pattern that climbs out of the root, else the listing
// over the active or the passive data connection.
void FtpList(Server& server, int slot, const FtpCommand& command);
// LIST from the pattern on, over `handle` (the data connection, which it
// closes at the end): starts the listing program and puts the slot into
// kRunningListing, where FtpListingStep sends the listing once the program
// has ended (at once when there is no program to run).
void SendListing(Server& server, int slot, SocketHandle handle, std::string_view argument);
// Called by the slot step on every pass while the listing program runs:
// once it has ended, shows its output and answers with the listing and 226,
// or with 451 when it failed or ran out of time.
void FtpListingStep(Server& server, int slot);

}  // namespace tarnwick
