#include "ftp/data_connection.h"

#include <cstddef>
#include <utility>

#include "core/server.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_machine_list.h"
#include "ftp/ftp_name_list.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace data_connection {
namespace {

constexpr std::int32_t kHighestPort = 65535;
// How long a passive command waits for its data connection.
constexpr double kDataWaitSeconds = 10;
// Connections a passive port's arrivals take in one pass, more than its
// listen queue holds.
constexpr int kArrivalsPerPass = 128;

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
  s.transferPos = 1 + s.transferRestart;  // REST skips the bytes before it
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
  // After REST the bytes before the restart point stay and the upload
  // goes on from there.
  FileErrorCode code = server.files.Open(path, s.transferRestart > 0 ? OpenMode::kReadWrite : OpenMode::kWriteEmpty, file);
  if (code == kFileOk && s.transferRestart > 0) code = file.SetLength(s.transferRestart);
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
constexpr DataCommandRules kNameListRules = {.verb = "NLST",
                                             .passiveOpening = kPassiveReady,
                                             .passiveMissing = kCannotOpen,
                                             .start = SendNameList};
constexpr DataCommandRules kMachineListRules = {.verb = "MLSD",
                                                .passiveOpening = kPassiveReady,
                                                .passiveMissing = kCannotOpen,
                                                .start = SendMachineList};

// The rules of `verb`; an upload's for any verb but RETR and the listings, which
// only STOR and APPE reach.
const DataCommandRules& RulesFor(std::string_view verb) {
  if (verb == kRetrieveRules.verb) return kRetrieveRules;
  if (verb == kListRules.verb) return kListRules;
  if (verb == kNameListRules.verb) return kNameListRules;
  if (verb == kMachineListRules.verb) return kMachineListRules;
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

void TakeArrivals(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  for (int taken = 0; taken < kArrivalsPerPass && s.dataHandle >= 0; ++taken) {
    SocketState state = server.net.TcpStatus(s.dataHandle);
    if (state == kStateListening) return;  // nothing waiting
    bool fromPeer = false;
    // A connection the client has already half-closed (it has nothing to
    // send for a download) is still its own.
    if (CarriesOurBytes(state)) {
      std::string dataPeer = server.net.TcpPeerAddress(s.dataHandle);
      fromPeer = dataPeer == server.net.TcpPeerAddress(s.controlHandle);
      if (!fromPeer) LogFtpEvent(server, slot, "Data connection from " + dataPeer + " refused");
    }
    if (fromPeer) {
      // The newest is the one the client goes on with.
      if (s.heldDataHandle >= 0) server.net.TcpClose(s.heldDataHandle);
      s.heldDataHandle = s.dataHandle;
    } else {
      // A stranger, or a connection that came and is already going.
      server.net.TcpClose(s.dataHandle);
    }
    // The port listens again. The pasvPort field is 16-bit signed; the port
    // itself is its unsigned reading.
    s.dataHandle = server.net.TcpListen(static_cast<std::uint16_t>(s.pasvPort));
    if (s.dataHandle < 0) s.dataHandle = kNoConnection;
  }
}

PassiveState LookAtPassiveConnection(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  TakeArrivals(server, slot);
  if (s.heldDataHandle >= 0) {
    SocketHandle held = std::exchange(s.heldDataHandle, kNoConnection);
    // A client may shut its side of the connection before the command (it
    // has nothing to send for a download): still its connection.
    SocketState heldState = server.net.TcpStatus(held);
    if (CarriesOurBytes(heldState)) {
      // One connection for one transfer: the port stops listening.
      if (s.dataHandle >= 0) server.net.TcpClose(s.dataHandle);
      s.dataHandle = held;
      return PassiveState::kReady;
    }
    server.net.TcpClose(held);
  }
  return s.dataHandle < 0 ? PassiveState::kNone : PassiveState::kListening;
}

void CloseDataConnection(Server& server, FtpSlot& s) {
  if (s.dataHandle >= 0) server.net.TcpClose(s.dataHandle);
  if (s.heldDataHandle >= 0) server.net.TcpClose(s.heldDataHandle);
  s.dataHandle = kNoConnection;
  s.heldDataHandle = kNoConnection;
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
    // The connect goes on over the passes that follow, so that a client
    // whose port never answers holds up nobody else.
    s.dataHandle = handle;
    s.pendingVerb = std::string(verb);
    s.pendingArgument = std::string(argument);
    s.state = FtpState::kConnectingData;
    ContinueActiveCommand(server, slot);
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

bool ContinueActiveCommand(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  SocketState state = server.net.TcpStatus(s.dataHandle);
  if (state == kStateSynSent) return false;
  std::string verb = std::move(s.pendingVerb);
  std::string argument = std::move(s.pendingArgument);
  s.pendingVerb.clear();
  s.pendingArgument.clear();
  s.state = FtpState::kLoggedIn;
  const DataCommandRules& rules = RulesFor(verb);
  // A client that took the connection and has already closed its side (an
  // empty upload) is connected all the same.
  if (!CarriesOurBytes(state)) {
    CloseDataConnection(server, s);
    // The reply a connect that failed at once gives.
    server.net.SendLine(s.controlHandle, FailureReply(server, rules, kCannotOpen, kNoConnection));
    return true;
  }
  if (rules.logsActiveStart) LogFtpEvent(server, slot, verb + " " + BuildTransferPath(s, argument));
  rules.start(server, slot, s.dataHandle, verb, argument);
  return true;
}

}  // namespace data_connection
}  // namespace tarnwick
