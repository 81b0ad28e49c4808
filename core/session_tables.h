// The two fixed tables of session slots and their resets. Each slot repeats
// one cycle for the whole run: listening, serviced while established, then
// recycled (closed, listening again, cleared).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/program_runner.h"
#include "host/password_checker.h"
#include "host/transfer_file.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

constexpr std::size_t kSlotCount = 8;

// Session state of an FTP slot: what its next pass does.
enum class FtpState : std::int16_t {
  kNew = 0,             // connected, not yet greeted
  kAwaitingLogin = 1,
  kLoggedIn = 2,        // takes commands
  kSending = 3,         // a download, chunks up to the pass budget
  kReceiving = 4,       // an upload, reads up to the pass budget
  kWaitingForData = 5,  // a passive command waits for its data connection
  kConnectingData = 6,  // an active command waits for its connect to complete
  kRunningListing = 7,  // LIST waits for the listing program to end
  kCheckingPassword = 8,  // a PASS waits for the password service's answer
  kRefusingLogin = 9,     // a PASS from a refused address waits for its delayed 530
  kDrainingUpload = 10,   // an upload ended by ABOR or QUIT reads what is left, one read a pass
  kClosing = -1,        // said goodbye; recycled once the connection is gone
};

// TYPE: set to ASCII at the greeting.
enum class TransferType : std::int16_t {
  kNotSet = 0,
  kAscii = 1,
  kBinary = 2,
};

// Where the data connection comes from: PORT (the server connects) or PASV
// (the server listens). Any mode but kActive takes the passive path.
enum class DataMode : std::int16_t {
  kNotSet = 0,
  kActive = 1,
  kPassive = 2,
};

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
  // Cleared since its handle last showed listening, and untouched since:
  // nothing works on a slot whose handle only listens.
  bool clearedWhileListening = false;
  std::array<std::uint8_t, 4> peer{};  // the client's address while connected; 0.0.0.0 otherwise
  double lastSendMonotonic = 0;        // when the answer began or its last chunk went
};

struct FtpSlot {
  std::string statusText = "No connection";
  SocketHandle controlHandle = kNoConnection;
  FtpState state = FtpState::kNew;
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
  TransferType transferType = TransferType::kNotSet;
  std::string renameFrom;
  std::string permissions;
  std::int32_t idleMinute = -1;
  std::int16_t idleSecond = 0;
  double idleDeadline = 0;         // monotonic seconds when the idle time-out falls due
  std::int32_t idleStampSecond = -1;  // the second of the day idleMinute and idleSecond were taken in
  std::int16_t failedLogins = 0;
  DataMode dataMode = DataMode::kNotSet;
  std::int16_t pasvPort = 0;
  // A connection from the control peer that came to the passive port before
  // any command took it, held for the next transfer; dataHandle listens on.
  SocketHandle heldDataHandle = kNoConnection;
  // The listing program of a LIST under way (its pattern in transferPath);
  // dropping it ends the program.
  std::unique_ptr<RunningProgram> listingRun;
  // A RETR, STOR, APPE or LIST waiting for its data connection (passive)
  // or for its connect (active).
  std::string pendingVerb;
  std::string pendingArgument;
  double dataWaitDeadline = 0;     // monotonic seconds
  // Cleared since its handle last showed listening, and untouched since:
  // nothing works on a slot whose handle only listens.
  bool clearedWhileListening = false;
  // REST: the bytes the next RETR skips or the next STOR keeps; any other
  // command clears it.
  std::int64_t restartPos = 0;
  // The restart point of the RETR or STOR that runs now; 0 for none.
  std::int64_t transferRestart = 0;
  // EPSV ALL: PORT, EPRT and PASV are refused for the rest of the session.
  bool extendedPassiveOnly = false;
  // The length RETR saw when it checked the file: a download whose file is
  // shorter than that later has lost bytes, wherever the cut falls.
  std::int64_t downloadLength = 0;
  // The password check a PASS waits for (kCheckingPassword).
  PasswordTicket passwordTicket = kNoPasswordTicket;
  double loginDeadline = 0;        // monotonic seconds by which the session must have logged in
  double refusalDue = 0;           // monotonic seconds when a refused PASS gets its 530
  // The drain of an upload ended by ABOR or QUIT (kDrainingUpload): while
  // the client keeps its side open, it ends at drainDeadline (monotonic
  // seconds) or after a bounded number of reads, whichever comes first.
  double drainDeadline = 0;
  std::int32_t drainReads = 0;
  bool drainAfterAbort = false;    // ABOR ended the upload (its 226); otherwise QUIT
  std::array<std::uint8_t, 4> peer{};  // the client's address while connected; 0.0.0.0 otherwise
};

// Resets the slot by value, the file let go, keeping only the connection:
// handle, lastStatus, connectTime and connectMonotonic.
void ClearHttpSlot(Server& server, int slot);
// TcpClose on the handle, a new TcpListen on porthttp, then ClearHttpSlot;
// lastStatus is reset so a client waiting in the backlog gets a fresh
// connect time.
void RecycleHttpSlot(Server& server, int slot);
// The ClearFtpSlot values; nothing sent, closed or logged.
void ClearFtpSlot(Server& server, int slot);

}  // namespace tarnwick
