// The two fixed tables of session slots and their resets. Each slot repeats
// one cycle for the whole run: listening, serviced while established, then
// recycled (closed, listening again, cleared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/transfer_file.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

constexpr std::size_t kSlotCount = 8;

// Session states of an FTP slot.
constexpr std::int16_t kFtpNew = 0;
constexpr std::int16_t kFtpAwaitingLogin = 1;
constexpr std::int16_t kFtpLoggedIn = 2;
constexpr std::int16_t kFtpSending = 3;
constexpr std::int16_t kFtpReceiving = 4;
constexpr std::int16_t kFtpWaitingForData = 5;  // a passive command waits for its data connection
constexpr std::int16_t kFtpClosing = -1;

constexpr std::int16_t kTypeAscii = 1;
constexpr std::int16_t kTypeBinary = 2;
constexpr std::int16_t kDataActive = 1;
constexpr std::int16_t kDataPassive = 2;

struct HttpSlot {
  std::int32_t connectTime = 0;    // clock seconds when first seen established
  double connectMonotonic = 0;     // the same moment on the monotonic clock
  std::int16_t lastStatus = 0;
  SocketHandle handle = kNoConnection;
  std::string filePath;
  std::int64_t filePos = 0;        // next 1-based position to send; 0 when none
  std::string request;
  std::int64_t fileLength = 0;
  TransferFile file;               // filePath, kept open while it is sent
};

struct FtpSlot {
  std::string statusText = "No connection";
  SocketHandle controlHandle = kNoConnection;
  std::int16_t state = kFtpNew;
  std::string currentDir;
  std::string transferPath;
  std::int64_t transferPos = 0;
  TransferFile transferFile;       // transferPath, kept open while it is sent or received
  std::string transferPeer;        // the control peer's address, for the progress text
  SocketHandle dataHandle = kNoConnection;
  std::string commandBuffer;
  std::string userName;
  std::string rootDir;
  std::string portAddress;
  std::int32_t portNumber = 0;
  std::int16_t transferType = 0;
  std::string renameFrom;
  std::string permissions;
  std::int32_t idleMinute = -1;
  std::int16_t idleSecond = 0;
  double idleDeadline = 0;         // monotonic seconds when the idle time-out falls due
  std::int32_t idleStampSecond = -1;  // the second of the day idleMinute and idleSecond were taken in
  std::int16_t failedLogins = 0;
  std::int16_t dataMode = 0;
  std::int16_t pasvPort = 0;
  // A passive RETR, STOR, APPE or LIST waiting for its data connection.
  std::string pendingVerb;
  std::string pendingArgument;
  double dataWaitDeadline = 0;     // monotonic seconds
  // Cleared since its handle last showed listening, and untouched since:
  // nothing works on a slot whose handle only listens.
  bool clearedWhileListening = false;
};

// filePath and request empty, filePos and fileLength 0, the file let go;
// the rest kept.
void ClearHttpSlot(Server& server, int slot);
// Whether ClearHttpSlot would change nothing (a listening slot is cleared on
// every pass: one that is clear already is left alone).
inline bool HttpSlotIsClear(const HttpSlot& record) {
  return record.filePath.empty() && record.filePos == 0 && record.request.empty() && record.fileLength == 0 &&
         !record.file.IsOpen();
}
// TcpClose on the handle, a new TcpListen on porthttp, then ClearHttpSlot;
// lastStatus is reset so a client waiting in the backlog gets a fresh
// connect time.
void RecycleHttpSlot(Server& server, int slot);
// The ClearFtpSlot values; nothing sent, closed or logged.
void ClearFtpSlot(Server& server, int slot);

}  // namespace tarnwick
