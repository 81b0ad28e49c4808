/*
 * Hands a restart point from REST to the transfer after it. FtpRestart stores it in restartPos;
 * CarryRestartPoint must run before the next command's handler, because RETR and STOR check
 * transferRestart.
 */
#include "ftp/ftp_restart.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/server.h"
#include "ftp/ftp_replies.h"
#include "host/ascii_text.h"

namespace tarnwick {
namespace {

// 18 digits always fit a 64-bit position.
constexpr std::size_t kLongestRestart = 18;

}  // namespace

void FtpRestart(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::string_view digits = TrimBlanks(command.argument);
  if (digits.empty() || digits.size() > kLongestRestart || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return server.net.SendLine(s.controlHandle, kSyntaxError);
  }
  std::int64_t position = 0;
  for (char c : digits) position = position * 10 + (c - '0');
  s.restartPos = position;
  server.net.SendLine(s.controlHandle, RestartReply(position));
}

void CarryRestartPoint(FtpSlot& s, std::string_view verb) {
  // Clearing here would lose the point while the client's next line is still on its way.
  if (verb.empty()) return;  // a pass without a command line
  s.transferRestart = verb == "RETR" || verb == "STOR" ? s.restartPos : 0;
  // After REST 100, the first RETR gets 100 and a second one 0.
  if (verb != "REST") s.restartPos = 0;
}

}  // namespace tarnwick
