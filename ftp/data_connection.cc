#include "ftp/data_connection.h"

#include <cstddef>

#include "core/server.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace data_connection {
namespace {

constexpr std::int32_t kHighestPort = 65535;
// How long a passive command waits for its data connection.
constexpr double kDataWaitSeconds = 10;

// Connects to the PORT address; -1 when the connection cannot be made (no
// PORT in this session, the port outside 0 to 65535, a refused or
// timed-out connect). Checked before the connect, which would throw for
// the missing address, because the client is owed its 425: PORT stores
// only an address of four checked byte values, so an empty one is the only
// address the connect cannot take.
SocketHandle OpenActiveConnection(Server& server, const FtpSlot& s) {
  if (s.portAddress.empty() || s.portNumber < 0 || s.portNumber > kHighestPort) return kNoConnection;
  SocketHandle handle = server.net.TcpConnect(s.portAddress, s.portNumber);
  return handle < 0 ? kNoConnection : handle;
}

// Puts the slot into the wait for its passive data connection; FtpWaitStep
// carries the command on once it is there.
void BeginDataWait(Server& server, int slot, std::string_view verb, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  s.pendingVerb = std::string(verb);
  s.pendingArgument = std::string(argument);
  s.dataWaitDeadline = server.clock.MonotonicSeconds() + kDataWaitSeconds;
  s.state = FtpState::kWaitingForData;
}

// kSending from the next pass on: transferPath, transferPos 1, the log
// line. Its first chunk goes on the next pass, which ServeFtpSlot asks for
// when it sees the transfer start.
void BeginSending(Server& server, int slot, std::string_view verb, const std::string& path) {
  FtpSlot& s = SlotOf(server, slot);
  s.transferPath = path;
  s.transferPos = 1;
  s.transferPeer = server.net.TcpPeerAddress(s.controlHandle);
  s.state = FtpState::kSending;
  LogFtpEvent(server, slot, std::string(verb) + " " + path);
}

// kReceiving from the next pass on (asked for at once, as for a download).
void BeginReceiving(Server& server, int slot, const std::string& path) {
  FtpSlot& s = SlotOf(server, slot);
  s.transferPath = path;
  s.transferPos = 0;
  s.transferPeer = server.net.TcpPeerAddress(s.controlHandle);
  s.state = FtpState::kReceiving;
}

// How each data command starts its transfer once `handle`, its data
// connection, is there.
using StartTransfer = void (*)(Server& server, int slot, SocketHandle handle, std::string_view verb,
                               std::string_view argument);

void StartDownload(Server& server, int slot, SocketHandle handle, std::string_view verb, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  s.dataHandle = handle;
  BeginSending(server, slot, verb, BuildTransferPath(s, argument));
}

void StartAppend(Server& server, int slot, SocketHandle handle, std::string_view, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  s.dataHandle = handle;
  BeginReceiving(server, slot, BuildTransferPath(s, argument));
}

// STOR gives up the old content only now, with the data connection there;
// a failure to empty the file ends the command with a 452.
void StartStore(Server& server, int slot, SocketHandle handle, std::string_view, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  s.dataHandle = handle;
  std::string path = BuildTransferPath(s, argument);
  DosFile file;
  FileErrorCode code = server.files.Open(path, OpenMode::kWriteEmpty, file);
  file.Close();
  if (code != kFileOk) {
    CloseDataConnection(server, s);
    server.net.SendLine(s.controlHandle, NotTakenReply(kCodeStorageFailed, code));
    return;
  }
  BeginReceiving(server, slot, path);
}

void StartListing(Server& server, int slot, SocketHandle handle, std::string_view, std::string_view argument) {
  SendListing(server, slot, handle, argument);
}

// What sets one data command's use of its data connection apart; the
// sequence itself is StartDataTransfer's and ContinuePassiveCommand's.
struct DataCommandRules {
  std::string_view verb;
  // The 150 of the passive path, and when it goes out: once the connection
  // is there (RETR), or right after the first look at it, before any wait.
  // An uploading client waits for that reply before it sends (and, for an
  // empty file, closes), so its connection is looked at while still open.
  std::string_view passiveOpening;
  bool openingOnceReady = false;
  // The 425 of a passive command that got no connection; the active path
  // always answers kCannotOpen.
  std::string_view passiveMissing;
  // LIST's 425s end in the number and state of the handle that failed.
  bool failureShowsHandle = false;
  // STOR and APPE log their start on the active path only.
  bool logsActiveStart = false;
  StartTransfer start = nullptr;
};

constexpr DataCommandRules kRetrieveRules = {.verb = "RETR",
                                             .passiveOpening = kPassiveReady,
                                             .openingOnceReady = true,
                                             .passiveMissing = kNotEstablished,
                                             .start = StartDownload};
// STOR and APPE differ only in what they do to the file.
constexpr DataCommandRules UploadRules(std::string_view verb, StartTransfer start) {
  return {.verb = verb,
          .passiveOpening = kPassiveUpload,
          .passiveMissing = kCannotOpen,
          .logsActiveStart = true,
          .start = start};
}
constexpr DataCommandRules kStoreRules = UploadRules("STOR", StartStore);
constexpr DataCommandRules kAppendRules = UploadRules("APPE", StartAppend);
constexpr DataCommandRules kListRules = {.verb = "LIST",
                                         .passiveOpening = kPassiveReady,
                                         .passiveMissing = kCannotOpen,
                                         .failureShowsHandle = true,
                                         .start = StartListing};

// The rules of `verb`; an upload's for any verb but RETR and LIST, which
// only STOR and APPE reach.
const DataCommandRules& RulesFor(std::string_view verb) {
  if (verb == kRetrieveRules.verb) return kRetrieveRules;
  if (verb == kListRules.verb) return kListRules;
  if (verb == kAppendRules.verb) return kAppendRules;
  return kStoreRules;
}

std::string FailureReply(Server& server, const DataCommandRules& rules, std::string_view reply, SocketHandle handle) {
  std::string text(reply);
  if (rules.failureShowsHandle) text += NumberText(handle) + NumberText(server.net.TcpStatus(handle));
  return text;
}

}  // namespace

FtpSlot& SlotOf(Server& server, int slot) { return server.ftpSlots[static_cast<std::size_t>(slot)]; }

bool HasWildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

PassiveState LookAtPassiveConnection(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.dataHandle < 0) return PassiveState::kNone;
  SocketState state = server.net.TcpStatus(s.dataHandle);
  if (state == kStateListening) return PassiveState::kListening;
  // A client may shut its side of the connection before the command (it
  // has nothing to send for a download): still its connection.
  if (state == kStateEstablished || state == kStateEnding) {
    std::string dataPeer = server.net.TcpPeerAddress(s.dataHandle);
    if (dataPeer == server.net.TcpPeerAddress(s.controlHandle)) return PassiveState::kReady;
    LogFtpEvent(server, slot, "Data connection from " + dataPeer + " refused");
  }
  // A stranger, or a connection that came and is already gone, whose peer
  // can no longer be told: closed, and the port listens again. The pasvPort
  // field is 16-bit signed; the port itself is its unsigned reading.
  server.net.TcpClose(s.dataHandle);
  s.dataHandle = server.net.TcpListen(static_cast<std::uint16_t>(s.pasvPort));
  if (s.dataHandle < 0) {
    s.dataHandle = kNoConnection;
    return PassiveState::kNone;
  }
  return PassiveState::kListening;
}

void CloseDataConnection(Server& server, FtpSlot& s) {
  if (s.dataHandle >= 0) server.net.TcpClose(s.dataHandle);
  s.dataHandle = kNoConnection;
}

void StartDataTransfer(Server& server, int slot, std::string_view verb, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  const DataCommandRules& rules = RulesFor(verb);
  if (s.dataMode == DataMode::kActive) {
    server.net.SendLine(s.controlHandle, kActiveOpening);
    SocketHandle handle = OpenActiveConnection(server, s);
    if (handle < 0) {
      server.net.SendLine(s.controlHandle, FailureReply(server, rules, kCannotOpen, handle));
      return;
    }
    if (rules.logsActiveStart) LogFtpEvent(server, slot, std::string(verb) + " " + BuildTransferPath(s, argument));
    rules.start(server, slot, handle, verb, argument);
    return;
  }
  PassiveState state = LookAtPassiveConnection(server, slot);
  if (!rules.openingOnceReady) server.net.SendLine(s.controlHandle, rules.passiveOpening);
  if (state == PassiveState::kListening) {
    BeginDataWait(server, slot, verb, argument);
  } else {
    ContinuePassiveCommand(server, slot, verb, argument, state);
  }
}

void ContinuePassiveCommand(Server& server, int slot, std::string_view verb, std::string_view argument,
                            PassiveState state) {
  FtpSlot& s = SlotOf(server, slot);
  const DataCommandRules& rules = RulesFor(verb);
  if (state == PassiveState::kReady) {
    if (rules.openingOnceReady) server.net.SendLine(s.controlHandle, rules.passiveOpening);
    rules.start(server, slot, s.dataHandle, verb, argument);
    return;
  }
  server.net.SendLine(s.controlHandle, FailureReply(server, rules, rules.passiveMissing, s.dataHandle));
}

}  // namespace data_connection
}  // namespace tarnwick
