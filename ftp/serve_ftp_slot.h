// The control side of one FTP slot on one pass: the state check, reception,
// the idle time-out, QUIT, taking one command line, and the dispatch by
// session state (greeting, login, commands, transfer steps).
#pragma once

#include <cstddef>

#include "ftp/ftp_command.h"

namespace tarnwick {

struct Server;

constexpr std::size_t kMaxCommandBuffer = 8 * 1024;
// While more reply bytes than this wait in the driver for a control
// connection (its client reads none), no command is taken and no input read.
constexpr std::size_t kMaxQueuedReplies = 64 * 1024;

// One turn of `slot`. Returns whether it left work for the next pass that
// no network event will announce (a complete line waiting, a transfer that
// started or moved data), so the loop must not wait. A ConversionError
// abandons the rest of the turn; it never leaves the slot.
bool ServeFtpSlot(Server& server, int slot);
// Logs "Connection closed", closes both connections, listens again, clears.
void RecycleFtpSlot(Server& server, int slot);
// Takes one line out of the slot's commandBuffer (the FtpCommand split);
// all fields empty when no complete line is there.
FtpCommand TakeFtpCommand(Server& server, int slot);

}  // namespace tarnwick
