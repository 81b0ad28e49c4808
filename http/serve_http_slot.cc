#include "http/serve_http_slot.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pass_allowance.h"
#include "core/server.h"
#include "host/dos_files.h"
#include "http/busy_slot_limits.h"
#include "http/handle_http_request.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace {

constexpr std::string_view kEndOfHeader = "\r\n\r\n";

// Appends received text to the slot's request, up to kMaxRequestBytes; what
// lies beyond is dropped, in every phase, so no client can grow the slot.
void AppendRequestText(HttpSlot& http, std::string_view text) {
  if (http.request.size() >= kMaxRequestBytes) return;
  http.request.append(text.substr(0, kMaxRequestBytes - http.request.size()));
}

// Sends the next `count` bytes of the answered file (fewer at its end).
// Called while filePath is set. At most the length announced in
// Content-length is sent: a file that grew meanwhile is cut there; one that
// shrank, or can no longer be opened or read, ends the transfer. True when
// bytes went (even the last ones).
bool SendFileBlock(Server& server, int slot, std::int64_t count) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  if (http.filePos < 1) http.filePos = 1;
  if (http.filePos - 1 >= http.fileLength) {
    // Every announced byte has been handed over (the whole file may have
    // gone with the header); the close still delivers what is queued.
    RecycleHttpSlot(server, slot);
    return false;
  }
  if (http.file.Open(server.files, http.filePath, OpenMode::kRead, server.clock.MonotonicSeconds()) != kFileOk) {
    RecycleHttpSlot(server, slot);
    return false;
  }
  // A file that shrank shows as a short read (or none), which ends the
  // transfer after the bytes still there, so its length need not be asked.
  const std::int64_t end = http.fileLength;
  const std::int64_t wanted = std::min(count, end - (http.filePos - 1));
  std::string_view block;
  if (http.file.Read(http.filePos, wanted, block) != kFileOk || block.empty()) {
    RecycleHttpSlot(server, slot);
    return false;
  }
  // TcpWrite hands the driver every byte, a chunk at a time, so all of
  // them count as sent.
  server.net.TcpWrite(http.handle, block);
  http.filePos += static_cast<std::int64_t>(block.size());
  if (http.filePos > end || static_cast<std::int64_t>(block.size()) < wanted) RecycleHttpSlot(server, slot);
  return true;
}

// Sends the chunks of the answered file that this pass allows the
// connection (PassAllowance, from the pass's status call), read as one
// block. True when bytes went.
bool SendNextChunks(Server& server, int slot, const ConnectionStatus& status) {
  const std::int64_t allowance = PassAllowance(server.config, status);
  if (allowance <= 0) return false;
  return SendFileBlock(server, slot, PassBlockBytes(server.config, allowance));
}

bool ServeEstablished(Server& server, int slot, const ConnectionStatus& status) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  std::string text = server.net.TcpRead(http.handle);
  if (!text.empty()) AppendRequestText(http, text);

  if (http.lastStatus != kStateEstablished) {
    http.connectTime = RoundToInteger<std::int32_t>(server.clock.SecondsSinceMidnight());
    // The limit runs on the monotonic clock, so midnight or a change of the
    // wall clock moves no deadline.
    http.connectMonotonic = server.clock.MonotonicSeconds();
  }
  http.lastStatus = kStateEstablished;

  if (http.filePath.empty()) {
    bool complete = http.filePos == 0 && http.request.find(kEndOfHeader) != std::string::npos;
    bool timedOut = server.clock.MonotonicSeconds() > http.connectMonotonic + kRequestTimeLimitSeconds;
    // A request that fills the bound without its empty line never completes:
    // it is closed like one that ran out of time.
    bool overLong = !complete && http.request.size() >= kMaxRequestBytes;
    if (timedOut || overLong) {
      // Closed only; the state check of a later pass recycles the slot.
      server.net.TcpClose(http.handle);
      http.request.clear();
      return false;
    }
    if (!complete) return false;
    HandleHttpRequest(server, slot);
    // An answer with more of its file to send goes on at the next pass.
    return !server.httpSlots[static_cast<std::size_t>(slot)].filePath.empty();
  }
  return SendNextChunks(server, slot, status);
}

}  // namespace

bool ServeHttpSlot(Server& server, int slot) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  bool moved = false;
  try {
    ConnectionStatus status = server.net.TcpConnectionStatus(http.handle);
    SocketState state = status.state;
    const std::int64_t filePosBefore = http.filePos;
    if (state != kStateEstablished) http.lastStatus = static_cast<std::int16_t>(state);
    if (state != kStateListening) http.clearedWhileListening = false;
    switch (state) {
      case kStateListening:
        // Cleared once when it is found listening; clearing it again on
        // every later pass would change nothing.
        if (!http.clearedWhileListening) {
          ClearHttpSlot(server, slot);
          http.clearedWhileListening = true;
        }
        break;
      case kStateClosed:
        RecycleHttpSlot(server, slot);
        break;
      case kStateEnding:
        // The client shut its side after the request (as scripts do): the
        // answer under way still goes out whole. A request that was not
        // complete when input ended is never answered.
        if (http.filePath.empty() || GivesWayToWaitingClients(server, slot, status)) {
          RecycleHttpSlot(server, slot);
        } else {
          moved = SendNextChunks(server, slot, status);
        }
        break;
      case kStateEstablished:
        http.peer = status.peer;
        // Seen established before: its connect time is its own.
        if (http.lastStatus == kStateEstablished && GivesWayToWaitingClients(server, slot, status)) {
          RecycleHttpSlot(server, slot);
          break;
        }
        moved = ServeEstablished(server, slot, status);
        break;
      default:
        break;  // a passing state: looked at again on the next pass
    }
    // The answer began or a chunk went: its reader is taking it.
    if (http.filePos != filePosBefore) http.lastSendMonotonic = server.clock.MonotonicSeconds();
  } catch (const ConversionError&) {
    // The rest of this slot's turn is abandoned; the slot goes on next pass.
  }
  return moved;
}

}  // namespace tarnwick
