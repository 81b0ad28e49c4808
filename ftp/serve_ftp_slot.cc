#include "ftp/serve_ftp_slot.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/server.h"
#include "core/session_tables.h"
#include "ftp/active_connect_step.h"
#include "ftp/check_login.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_slot_share.h"
#include "ftp/ftp_transfer_steps.h"
#include "ftp/idle_clock.h"
#include "ftp/passive_arrivals.h"
#include "ftp/login_clock.h"
#include "ftp/login_refusal.h"
#include "ftp/run_ftp_command.h"
#include "ftp/send_greeting.h"
#include "ftp/short_dos_name.h"
#include "host/ascii_text.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kQuitVerb = "QUIT";
constexpr std::string_view kAbortVerb = "ABOR";

// Says goodbye with `reply` and closes the control connection; the state
// check of a later pass finds it closed and recycles the slot.
void DropClient(Server& server, FtpSlot& s, std::string_view reply) {
  s.state = FtpState::kClosing;
  // Its answer would keep the loop's wait awake until the slot is recycled.
  server.passwords.Cancel(s.passwordTicket);
  s.passwordTicket = kNoPasswordTicket;
  server.net.SendLine(s.controlHandle, reply);
  server.net.TcpClose(s.controlHandle);
  s.commandBuffer.clear();
}

// Step 2: the received text, LF removed, appended to the buffer. The buffer
// is bounded as a whole, complete lines included: text beyond the bound is
// never stored, and a buffer that reaches it ends the session like a QUIT,
// so neither a line without a CR nor lines sent faster than one a pass can
// grow it. Returns false when the session was ended here.
bool Receive(Server& server, int slot, FtpSlot& s) {
  std::string received = server.net.TcpRead(s.controlHandle);
  if (received.empty()) return true;
  received = ReplaceAll(received, "\n", "");
  std::size_t room = kMaxCommandBuffer - s.commandBuffer.size();
  s.commandBuffer.append(received, 0, room);
  RestartIdleClock(server, slot);
  if (s.commandBuffer.size() < kMaxCommandBuffer) return true;
  LogFtpEvent(server, slot, "Command line too long");
  if (FtpFinishForQuit(server, slot)) FtpEndDrainNow(server, slot);
  DropClient(server, s, kCommandTooLong);
  return false;
}

// Runs the command, or the transfer step, of the slot's state; true when a
// transfer step moved data and has more for the next pass.
bool Dispatch(Server& server, int slot, const FtpCommand& command) {
  switch (server.ftpSlots[static_cast<std::size_t>(slot)].state) {
    case FtpState::kNew: SendGreeting(server, slot); return false;
    case FtpState::kAwaitingLogin: CheckLogin(server, slot, command); return false;
    case FtpState::kLoggedIn: RunFtpCommand(server, slot, command); return false;
    case FtpState::kSending: return FtpSendStep(server, slot, command);
    case FtpState::kReceiving: return FtpReceiveStep(server, slot, command);
    case FtpState::kWaitingForData: FtpWaitStep(server, slot, command); return false;
    case FtpState::kConnectingData: FtpConnectStep(server, slot, command); return false;
    case FtpState::kCheckingPassword: AwaitPasswordCheck(server, slot); return false;
    case FtpState::kRefusingLogin: AwaitLoginRefusal(server, slot); return false;
    case FtpState::kDrainingUpload: return FtpDrainStep(server, slot);
    default: return false;  // closing: nothing until the driver reports the connection gone
  }
}

bool IsTransferState(FtpState state) { return state == FtpState::kSending || state == FtpState::kReceiving; }

// A login step that waits for an answer, or the drain of an upload: the
// lines that come meanwhile, QUIT among them, wait in the buffer and are
// run in order after it, so every reply keeps its place; they are no work
// for the pass either.
bool HoldsLines(FtpState state) {
  return state == FtpState::kCheckingPassword || state == FtpState::kRefusingLogin ||
         state == FtpState::kDrainingUpload;
}

// How far a turn got, for what follows it.
struct Turn {
  bool reachedCommand = false;            // the connection was ready and a command taken
  FtpState stateBefore = FtpState::kNew;  // the state the command or step ran in
  bool moved = false;                     // what Dispatch returned
  bool heldBack = false;                  // commands wait for the client to read its replies
};

}  // namespace

void RecycleFtpSlot(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  s.statusText = "No connection";
  LogFtpEvent(server, slot, "Connection closed");
  server.net.TcpClose(s.controlHandle);
  if (s.dataHandle >= 0) server.net.TcpClose(s.dataHandle);
  if (s.heldDataHandle >= 0) server.net.TcpClose(s.heldDataHandle);
  s.controlHandle = server.net.TcpListen(server.config.portftp);
  ClearFtpSlot(server, slot);
}

FtpCommand TakeFtpCommand(Server& server, int slot) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  FtpCommand command;
  std::size_t cr = s.commandBuffer.find('\r');
  if (cr == std::string::npos) return command;
  command.line = s.commandBuffer.substr(0, cr);
  s.commandBuffer.erase(0, cr + 1);

  std::string_view line = command.line;
  std::size_t blank = line.find(' ');
  command.verb = UpperCase(line.substr(0, blank));
  if (blank != std::string_view::npos) command.rawArgument = std::string(line.substr(blank + 1));
  // ".." is removed before the shortening and again after it: the
  // shortening drops control bytes, which could bring dots together again.
  command.argument = ReplaceAll(ShortDosName(ReplaceAll(command.rawArgument, "..", "")), "..", "");
  if (command.verb.size() >= kAbortVerb.size() &&
      std::string_view(command.verb).substr(command.verb.size() - kAbortVerb.size()) == kAbortVerb) {
    command.verb = std::string(kAbortVerb);
  }
  if (!command.verb.empty()) {
    std::string shown = command.verb == "PASS" ? std::string(kPasswordMask) : command.argument;
    s.statusText = server.net.TcpPeerAddress(s.controlHandle) + " - " + command.verb + " " + shown;
  }
  return command;
}

namespace {

// The turn itself: the state check, reception, the idle time-out, QUIT,
// taking one command line and running it.
void TakeTurn(Server& server, int slot, Turn& turn) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  // Runs `command` (or, with none, the step of the slot's state) as this
  // turn's work.
  auto run = [&](const FtpCommand& command) {
    turn.stateBefore = s.state;
    turn.reachedCommand = true;
    turn.moved = Dispatch(server, slot, command);
  };
  ConnectionStatus connection = server.net.TcpConnectionStatus(s.controlHandle);
  SocketState status = connection.state;
  std::int64_t queued = connection.queuedBytes;
  if (status == kStateListening) {
    // Cleared once when it is found listening; clearing it again on every
    // later pass would change nothing.
    if (!s.clearedWhileListening) {
      ClearFtpSlot(server, slot);
      s.clearedWhileListening = true;
    }
    return;
  }
  s.clearedWhileListening = false;
  if (status == kStateClosed || status == kStateEnding) {
    RecycleFtpSlot(server, slot);
    return;
  }
  if (status != kStateEstablished) return;
  s.peer = connection.peer;
  if (FtpGivesWayToWaitingClients(server, slot, connection)) {
    LogFtpEvent(server, slot, "Too many connections from one address");
    DropClient(server, s, kTooManyFromAddress);
    return;
  }

  if (queued > static_cast<std::int64_t>(kMaxQueuedReplies)) {
    // A client that does not read its replies: its commands wait, unread,
    // so the kernel's buffers hold it back and the queue grows by one reply
    // at most. A running transfer goes on meanwhile.
    turn.heldBack = true;
    if (IdleTimeIsUp(server, slot)) DropClient(server, s, kIdleGoodbye);
    run(FtpCommand{});
    return;
  }

  if (!Receive(server, slot, s)) return;
  // While the listing program runs, the lines that come wait for its
  // reply, QUIT among them, as they would had the listing been sent at once.
  if (s.state == FtpState::kRunningListing) {
    FtpListingStep(server, slot);
    return;
  }

  if (IdleTimeIsUp(server, slot)) DropClient(server, s, kIdleGoodbye);
  if (LoginTimeIsUp(server, slot)) {
    LogFtpEvent(server, slot, "Login time exceeded");
    DropClient(server, s, kLoginTimeExceeded);
  }

  if (HoldsLines(s.state)) {
    run(FtpCommand{});
    return;
  }

  if (UpperCase(std::string_view(s.commandBuffer).substr(0, kQuitVerb.size())) == kQuitVerb) {
    // A running upload is ended (and answered) before the goodbye. One
    // whose client keeps sending is drained over the next passes, QUIT
    // waiting in the buffer until its reply has gone.
    if (FtpFinishForQuit(server, slot)) {
      turn.stateBefore = s.state;
      turn.reachedCommand = true;
      turn.moved = true;
      return;
    }
    DropClient(server, s, kGoodbye);
  }

  run(TakeFtpCommand(server, slot));
  TakePassiveArrivals(server, slot);
}

}  // namespace

bool ServeFtpSlot(Server& server, int slot) {
  Turn turn;
  try {
    TakeTurn(server, slot, turn);
  } catch (const ConversionError&) {
    // The rest of the turn (the command, or what led up to it) is
    // abandoned; the session goes on at the next pass.
  }
  if (!turn.reachedCommand) return false;
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  // The file of a transfer is kept open only while the transfer runs,
  // however it ended.
  if (!IsTransferState(s.state) && s.state != FtpState::kDrainingUpload) s.transferFile.Close();
  // Held-back lines wait for the client to read, which the idle wait sees.
  if (turn.heldBack) return turn.moved;

  // Work for the next pass at once: a transfer step that moved data, a
  // transfer that started in this turn (its first chunk or read comes
  // next), a complete line still waiting. A paced download, an upload with
  // nothing received and the wait for a passive connection leave the loop
  // to its idle wait, which wakes on the data connection, its room to
  // write, the listener and the control line.
  bool started = s.state != turn.stateBefore && IsTransferState(s.state);
  return turn.moved || started || (!HoldsLines(s.state) && s.commandBuffer.find('\r') != std::string::npos);
}

}  // namespace tarnwick
