// What LIST, NLST and MLSD share: the listing options a client puts before
// the path ("-a", "-la"), which are dropped, the DOS pattern a directory
// listing reads, and the end of a listing sent over its data connection.
#pragma once

#include <string>
#include <string_view>

#include "net/socket_layer.h"

namespace tarnwick {

struct Server;
struct FtpSlot;

// The argument without its leading words that begin with "-": "-la" gives
// "", "-a pub" gives "pub".
std::string_view WithoutListOptions(std::string_view argument);
// The pattern that lists what `argument` names: a directory's *.*, or the
// name or wildcard pattern itself; the current directory for none.
std::string DirectoryListingPattern(Server& server, const FtpSlot& s, std::string_view argument);
// Writes `text` to `handle` once it is longer than a batch (always, with
// `last`), then clears it.
void WriteListingBatch(Server& server, SocketHandle handle, std::string& text, bool last);
// The end of a listing: 226 and the data connection closed.
void FinishListing(Server& server, FtpSlot& s, SocketHandle handle);

}  // namespace tarnwick
