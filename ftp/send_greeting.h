// The welcome text of the FTP greeting packed into the sends that carry it.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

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

}  // namespace tarnwick
