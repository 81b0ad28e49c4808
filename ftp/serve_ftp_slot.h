// The control side of one FTP slot on one pass: the state check, reception,
// the idle time-out, QUIT, taking one command line, and the dispatch by
// session state (greeting, login, commands, transfer steps).
#pragma once

#include <cstddef>
#include <string_view>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

constexpr std::size_t kMaxCommandBuffer = 8 * 1024;
constexpr std::size_t kGreetingBlockLimit = 1400;
constexpr std::string_view kPasswordMask = "********";

void ServeFtpSlot(Server& server, int slot);
void SendGreeting(Server& server, int slot);
void CheckLogin(Server& server, int slot, const FtpCommand& command);
// Logs "Connection closed", closes both connections, listens again, clears.
void RecycleFtpSlot(Server& server, int slot);
// Takes one line out of the slot's commandBuffer (the FtpCommand split);
// all fields empty when no complete line is there.
FtpCommand TakeFtpCommand(Server& server, int slot);

}  // namespace tarnwick
