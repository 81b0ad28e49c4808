/*
 * Greets a new client and opens its session. The slot is first set to await a login, then the
 * welcome file is read, split into lines and packed into few writes, and the 220 reply follows
 * these. The connection is logged next, and the idle and login clocks are started last.
 */
#include "ftp/send_greeting.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/config_loader.h"
#include "core/log.h"
#include "core/server.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_replies.h"
#include "ftp/idle_clock.h"
#include "ftp/login_clock.h"
#include "host/text_reader.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kWelcomePrefix = "220-";
// Four bytes of prefix and two of line end: a welcome line of 10 characters takes 16 bytes of a
// block.
constexpr std::size_t kLineOverhead = 6;  // "220-" and CR LF

// The welcome text, read afresh for every client. A file that cannot be read
// at this moment gives no lines: the client still gets the three 220 lines.
std::string ReadWelcomeText(const Server& server) {
  DosFile file;
  std::string text;
  if (server.files.Open(kWelcomeFile, OpenMode::kRead, file) != kFileOk) return text;
  // A read that fails partway may leave part of the text, which is dropped so that no cut-off
  // welcome is sent.
  if (file.ReadAll(text) != kFileOk) text.clear();
  return text;
}

void SendWelcomeLines(Server& server, SocketHandle handle) {
  TextReader reader(ReadWelcomeText(server));
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  for (const WelcomeSend& send : PackWelcomeLines(lines)) {
    // An asLine text carries no CR LF of its own and goes through SendLine; a block already has
    // its line ends and is written as it is.
    if (send.asLine) {
      server.net.SendLine(handle, send.text);
    } else {
      server.net.TcpWrite(handle, send.text);
    }
  }
}

}  // namespace

// Gathers lines into a block while they fit, keeping their order. A line that no longer fits sends
// the block off and starts the next one; a line too long for a still empty block goes out alone.
std::vector<WelcomeSend> PackWelcomeLines(const std::vector<std::string>& lines) {
  std::vector<WelcomeSend> sends;
  std::string block;
  for (const std::string& line : lines) {
    if (block.size() + line.size() + kLineOverhead <= kGreetingBlockLimit) {
      block += std::string(kWelcomePrefix) + line + "\r\n";
    } else if (!block.empty()) {
      sends.push_back({block, false});
      block = std::string(kWelcomePrefix) + line + "\r\n";
    } else {
      sends.push_back({std::string(kWelcomePrefix) + line, true});
    }
  }
  // The last block is still pending when the lines run out; with no lines there is none, and the
  // result is empty.
  if (!block.empty()) sends.push_back({block, false});
  return sends;
}

void SendGreeting(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::string peer = server.net.TcpPeerAddress(s.controlHandle);
  s.statusText = peer + " - Client logging in";
  s.state = FtpState::kAwaitingLogin;
  SendWelcomeLines(server, s.controlHandle);
  server.net.SendLine(s.controlHandle, GreetingReply(s.controlHandle, peer, server.config.timeoutftp));
  s.transferType = TransferType::kAscii;
  // Slots count from 0 but the log from 1, so slot 0 appears as socket #1.
  LogMessage(server, LogTimeStamp(server) + " New FTP connection from " + peer + " on socket #" +
                         PlainDigits(slot + 1));
  // Both clocks start after the greeting has been handed over, so reading and sending the welcome
  // text does not use up the client's time.
  RestartIdleClock(server, slot);
  StartLoginClock(server, slot);
}

}  // namespace tarnwick
