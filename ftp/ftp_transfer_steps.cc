#include "ftp/ftp_transfer_steps.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/pass_allowance.h"
#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_replies.h"
#include "ftp/idle_clock.h"
#include "net/text_helpers.h"

namespace tarnwick {

using namespace data_connection;

namespace {

// The drain at the end of an upload whose data connection is still open
// (ABOR, QUIT): at most this long and this many reads, then it is closed.
constexpr double kOpenDrainSeconds = 0.2;
constexpr int kOpenDrainReads = 256;

void EndDownload(Server& server, FtpSlot& s) {
  CloseDataConnection(server, s);
  s.transferFile.Close();
  s.transferPath.clear();
  s.transferPos = 0;
  s.state = FtpState::kLoggedIn;
}

// Ends a download that cannot finish, with `reply` on the control
// connection; false, as a step that moved nothing more.
bool EndDownloadWith(Server& server, FtpSlot& s, std::string_view reply) {
  EndDownload(server, s);
  server.net.SendLine(s.controlHandle, reply);
  return false;
}

void EndWait(FtpSlot& s) {
  s.pendingVerb.clear();
  s.pendingArgument.clear();
  s.dataWaitDeadline = 0;
  s.state = FtpState::kLoggedIn;
}

// Appends `data` to the file of the running upload, kept open between
// chunks (`now` on the monotonic clock); the file's new length in `length`.
FileErrorCode AppendToFile(Server& server, FtpSlot& s, std::string_view data, double now, std::int64_t& length) {
  FileErrorCode code = s.transferFile.Open(server.files, s.transferPath, OpenMode::kAppend, now);
  if (code == kFileOk) code = s.transferFile.Write(data);
  length = s.transferFile.Length();
  return code;
}

// Why an upload ends.
enum class UploadEnd {
  kClosedOrLost,  // the data connection is no longer established
  kAbort,         // ABOR on the control connection
  kQuit,          // QUIT on the control connection
};

// Closes the data connection of an upload whose reads are over and answers:
// `cut` when the drain's bound ended it, `code` the result of its writes.
void CompleteUpload(Server& server, FtpSlot& s, bool afterAbort, bool cut, FileErrorCode code) {
  s.transferFile.Close();
  // A normal close shows as the peer's end (7); a reset as closed (0).
  bool closedNormally = !cut && server.net.TcpStatus(s.dataHandle) == kStateEnding;
  CloseDataConnection(server, s);

  DosFile stored;
  server.files.Open(s.transferPath, OpenMode::kRead, stored);
  s.statusText = server.net.TcpPeerAddress(s.controlHandle) + " - [Transfer completed," + NumberText(stored.Length()) +
                 "] STOR " + s.transferPath;
  stored.Close();
  s.transferPath.clear();
  s.drainDeadline = 0;
  s.drainReads = 0;
  s.drainAfterAbort = false;
  s.state = FtpState::kLoggedIn;

  std::string reply;
  if (code != kFileOk) {
    reply = NotTakenReply(kCodeStorageFailed, code);
  } else if (afterAbort || closedNormally) {
    reply = kUploadDone;
  } else {
    reply = kUploadAborted;  // reset, or still open when QUIT came
  }
  server.net.SendLine(s.controlHandle, reply);
}

// One read of the drain (kDrainingUpload); true when it read something and
// goes on at the next pass. A client that keeps the connection open is read
// only until the bound, so it cannot hold its slot by streaming on; one that
// closed its side is read to the end. Bytes still unread hide the client's
// close, so the state is asked again whenever the reads run dry.
bool DrainStep(Server& server, FtpSlot& s) {
  bool stillOpen = server.net.TcpStatus(s.dataHandle) == kStateEstablished;
  if (stillOpen && (s.drainReads >= kOpenDrainReads || server.clock.MonotonicSeconds() >= s.drainDeadline)) {
    CompleteUpload(server, s, s.drainAfterAbort, true, kFileOk);
    return false;
  }
  ++s.drainReads;
  std::string data = server.net.TcpRead(s.dataHandle);
  if (data.empty()) {
    if (stillOpen && server.net.TcpStatus(s.dataHandle) != kStateEstablished) return true;  // the close showed
    CompleteUpload(server, s, s.drainAfterAbort, false, kFileOk);
    return false;
  }
  std::int64_t length = 0;
  FileErrorCode code = AppendToFile(server, s, data, server.clock.MonotonicSeconds(), length);
  if (code != kFileOk) {
    CompleteUpload(server, s, s.drainAfterAbort, false, code);
    return false;
  }
  return true;
}

// Ends an upload. A client that closed its side has sent everything: what
// is left is what is in flight, read to the end in this pass. One that
// keeps the connection open (after ABOR or QUIT) is drained over the next
// passes (kDrainingUpload), its first read here, so no pass waits for it.
// Returns whether the drain goes on at the next pass.
bool FinishUpload(Server& server, int slot, UploadEnd reason) {
  FtpSlot& s = SlotOf(server, slot);
  s.drainAfterAbort = reason == UploadEnd::kAbort;
  if (reason != UploadEnd::kClosedOrLost && server.net.TcpStatus(s.dataHandle) == kStateEstablished) {
    s.state = FtpState::kDrainingUpload;
    s.drainDeadline = server.clock.MonotonicSeconds() + kOpenDrainSeconds;
    s.drainReads = 0;
    return DrainStep(server, s);
  }
  FileErrorCode code = kFileOk;
  for (;;) {
    std::string data = server.net.TcpRead(s.dataHandle);
    if (data.empty()) break;
    std::int64_t length = 0;
    code = AppendToFile(server, s, data, server.clock.MonotonicSeconds(), length);
    if (code != kFileOk) break;
  }
  CompleteUpload(server, s, s.drainAfterAbort, false, code);
  return false;
}

}  // namespace

void FtpWaitStep(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kWaitingForData) return;
  // Any other line that arrives meanwhile is dropped without a reply.
  if (command.verb == "ABOR") {
    CloseDataConnection(server, s);
    EndWait(s);
    server.net.SendLine(s.controlHandle, kDownloadAborted);
    return;
  }
  PassiveState state = LookAtPassiveConnection(server, slot);
  if (state == PassiveState::kListening && server.clock.MonotonicSeconds() < s.dataWaitDeadline) return;
  std::string verb = s.pendingVerb;
  std::string argument = s.pendingArgument;
  EndWait(s);
  // After the wait the listener stays, so the client may connect and try
  // again; the failure reply is the one the command gives without a wait.
  ContinuePassiveCommand(server, slot, verb, argument,
                         state == PassiveState::kReady ? PassiveState::kReady : PassiveState::kNone);
}

bool FtpSendStep(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kSending) return false;
  if (command.verb == "ABOR") {
    return EndDownloadWith(server, s, kDownloadAborted);
  }
  // A client that shut only its side of the data connection still reads
  // the file; one that went away altogether shows as closed (0) once our
  // bytes reach it.
  ConnectionStatus dataStatus = server.net.TcpConnectionStatus(s.dataHandle);
  if (!CarriesOurBytes(dataStatus.state)) {
    return EndDownloadWith(server, s, kDownloadBroken);
  }
  // The chunks this pass allows the connection (PassAllowance) go as one
  // block, so a slow client costs about one chunk of memory and never holds
  // up the other slots, while a fast one gets one large send.
  const std::int64_t allowance = PassAllowance(server.config, dataStatus);
  if (allowance <= 0) return false;
  const std::int64_t blockLimit = PassBlockBytes(server.config, allowance);
  double now = server.clock.MonotonicSeconds();
  RestartIdleClock(server, slot, now);
  std::string_view block;
  std::int64_t length = 0;
  TransferFile& file = s.transferFile;
  bool lost = file.Open(server.files, s.transferPath, OpenMode::kRead, now) != kFileOk;
  if (!lost) {
    length = file.Length();
    std::int64_t remaining = length - (s.transferPos - 1);
    // A file shorter than RETR found it has lost bytes, even where the cut
    // falls exactly where the download stood (before its first byte, too).
    // Nothing left at a position past the first byte means the same: the
    // last chunk ends a download. A restart at the very end has nothing to
    // send on its first step.
    lost = length < s.downloadLength || remaining < 0 || (remaining == 0 && s.transferPos > 1 + s.transferRestart);
    std::int64_t count = std::min(blockLimit, remaining);
    if (!lost && count > 0) {
      lost = file.Read(s.transferPos, count, block) != kFileOk || static_cast<std::int64_t>(block.size()) != count;
    }
  }
  if (lost) {
    return EndDownloadWith(server, s, kFileLost);
  }

  if (!block.empty()) server.net.TcpWrite(s.dataHandle, block);  // hands over every byte, a chunk at a time
  s.transferPos += static_cast<std::int64_t>(block.size());
  bool done = s.transferPos - 1 >= length;
  // The progress text is only ever shown on the status screen: without one,
  // only the last is written. Built in place, it keeps its memory.
  if (done || server.ScreenShown()) {
    std::string& text = s.statusText;
    text.clear();
    text += s.transferPeer;
    text += " - [";
    if (done) {
      text += "Transfer completed";
    } else {
      AppendPlainDigits(text, s.transferPos);
      text += " /";
      AppendNumberText(text, length);
    }
    text += "] RETR ";
    text += s.transferPath;
  }
  if (!done) return true;  // the next block goes on a later pass
  // The status call sends what waits; a file cut before its last bytes
  // left breaks the connection then, and no 226 may follow.
  if (!CarriesOurBytes(server.net.TcpStatus(s.dataHandle))) {
    return EndDownloadWith(server, s, kDownloadBroken);
  }
  server.net.SendLine(s.controlHandle, kDownloadDone);
  EndDownload(server, s);
  return false;
}

namespace {

// What the data connection holds, read straight into the server's upload
// block until a read comes back empty or the pass budget is reached, so the
// file gets one large write a pass. The block keeps its size between
// passes; what it holds is good until the next slot's upload pass.
std::string_view ReadUploadBlock(Server& server, SocketHandle handle) {
  const auto budget = static_cast<std::size_t>(PassBudgetBytes(server.config));
  std::string& block = server.uploadBlock;
  if (block.size() != budget) block.resize(budget);
  auto* bytes = reinterpret_cast<std::uint8_t*>(block.data());
  std::size_t filled = 0;
  while (filled < budget) {
    std::size_t got = server.net.TcpReadInto(handle, bytes + filled, budget - filled);
    if (got == 0) break;
    filled += got;
  }
  return std::string_view(block).substr(0, filled);
}

}  // namespace

bool FtpReceiveStep(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kReceiving) return false;
  std::string_view data = ReadUploadBlock(server, s.dataHandle);
  bool received = !data.empty();
  if (received) {
    double now = server.clock.MonotonicSeconds();
    RestartIdleClock(server, slot, now);
    std::int64_t length = 0;
    FileErrorCode code = AppendToFile(server, s, data, now, length);
    if (code != kFileOk) {
      CloseDataConnection(server, s);
      s.transferFile.Close();
      s.transferPath.clear();
      s.state = FtpState::kLoggedIn;
      server.net.SendLine(s.controlHandle, NotTakenReply(kCodeStorageFailed, code));
      return false;
    }
    if (server.ScreenShown()) {  // shown on the status screen only, as for a download
      std::string& text = s.statusText;
      text.clear();
      text += s.transferPeer;
      text += " - [";
      AppendPlainDigits(text, length);
      text += "] STOR ";
      text += s.transferPath;
    }
  }
  // Anything received asks for the next pass, even when the upload ends
  // here; so does a drain that goes on.
  bool draining = false;
  if (command.verb == "ABOR") {
    draining = FinishUpload(server, slot, UploadEnd::kAbort);
  } else if (server.net.TcpStatus(s.dataHandle) != kStateEstablished) {
    FinishUpload(server, slot, UploadEnd::kClosedOrLost);
  }
  return received || draining;
}

bool FtpDrainStep(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state != FtpState::kDrainingUpload) return false;
  return DrainStep(server, s);
}

void FtpEndDrainNow(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state == FtpState::kDrainingUpload) CompleteUpload(server, s, s.drainAfterAbort, true, kFileOk);
}

bool FtpFinishForQuit(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.state == FtpState::kDrainingUpload) return true;
  if (s.state == FtpState::kReceiving) {
    return FinishUpload(server, slot, UploadEnd::kQuit);
  } else if (s.state == FtpState::kSending) {
    EndDownload(server, s);
  } else if (s.state == FtpState::kWaitingForData || s.state == FtpState::kConnectingData) {
    CloseDataConnection(server, s);
    EndWait(s);
  } else if (s.state == FtpState::kRunningListing) {
    s.listingRun.reset();  // ends the program
    s.transferPath.clear();
    CloseDataConnection(server, s);
    s.state = FtpState::kLoggedIn;
  }
  return false;
}

}  // namespace tarnwick
