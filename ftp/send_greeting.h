// The greeting of a new FTP client: the lines of MESSAGE.FTP packed into
// the sends that carry them, then the three 220 lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

struct Server;

constexpr std::size_t kGreetingBlockLimit = 1400;

// One send of the welcome text: a block for TcpWrite (its lines already end
// in CR LF), or a single line for SendLine.
struct WelcomeSend {
  std::string text;
  bool asLine = false;
};

// The lines as "220-" + line, packed into blocks of at most 1400 bytes: a
// line that does not fit closes the block and starts the next one (which is
// not measured against the limit); a line too long for an empty block goes
// out alone by SendLine.
std::vector<WelcomeSend> PackWelcomeLines(const std::vector<std::string>& lines);

// Greets the client of `slot` (welcome lines, the 220 lines), logs the new
// connection, sets the session to await the login and starts its idle
// clock.
void SendGreeting(Server& server, int slot);

}  // namespace tarnwick
