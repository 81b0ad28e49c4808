// What the data commands share: the replies, the active connect, the guarded
// look at a passive connection, the wait for a passive connection that has
// not arrived yet, and the start of a transfer once it is there. Internal
// to the data commands (ftp_port_pasv.cc, ftp_retrieve.cc, ftp_store.cc,
// ftp_list.cc, ftp_transfer_steps.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/session_tables.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

namespace data_connection {

// Replies of the data commands.
constexpr std::string_view kPortOkay = "200 Command okay.";
constexpr std::string_view kPortSyntax = "501 Syntax error in parameters or arguments.";
constexpr std::string_view kPortWrongAddress = "501 PORT address does not match the control connection.";
constexpr std::string_view kActiveOpening = "150 File status okay; about to open data connection.";
constexpr std::string_view kPassiveReady = "150 File status okay.";
constexpr std::string_view kPassiveUpload = "150 File status okay. (PASV mode)";
constexpr std::string_view kCannotOpen = "425 Can't open data connection.";
constexpr std::string_view kNotEstablished = "425 Data connection is not established.";
constexpr std::string_view kDownloadDone = "226 Closing data connection. Requested file action successful.";
constexpr std::string_view kDownloadAborted = "226 Closing data connection. Client aborted!";
constexpr std::string_view kDownloadBroken = "426 Closing data connection. Broken socket!";
constexpr std::string_view kUploadDone = "226 Closed data connection. Requested file action was successful.";
constexpr std::string_view kUploadAborted = "426 Closed data connection. Transfer aborted.";
constexpr std::string_view kFileLost = "451 Requested action aborted: the file vanished or shrank.";
constexpr std::string_view kListingFailed = "451 Requested action aborted: listing failed.";
// "550 " + client path + one of these.
constexpr std::string_view kNotFoundTail = ": File not found.";
constexpr std::string_view kUnavailableTail = ": Requested action not taken. File unavailable.";
constexpr std::string_view kNameNotAllowedTail = ": Requested action not taken. File name not allowed.";

// How long a passive command waits for its data connection.
constexpr double kDataWaitSeconds = 10;

FtpSlot& SlotOf(Server& server, int slot);

// The argument as the client sees it: slashes made backslashes and back
// again, so "\" in the argument shows as "/".
std::string ClientPath(std::string_view argument);
// Whether the path holds a DOS wildcard (* or ?).
bool HasWildcard(std::string_view path);

// Connects to the PORT address; -1 when the connection cannot be made (the
// port outside 0 to 65535, an address that is not four byte values, a
// refused or timed-out connect).
SocketHandle OpenActiveConnection(Server& server, const FtpSlot& s);

enum class PassiveState {
  kReady,      // established, from the control connection's peer
  kListening,  // the listener waits for the client
  kNone,       // no listener at all
};

// The passive data connection of `slot`. A connection from any other
// address than the control connection's peer (or one whose peer cannot be
// told, as it is already ending) is closed at once and the port listens
// again, so a stranger cannot take over the transfer.
PassiveState LookAtPassiveConnection(Server& server, int slot);

// Closes the data connection (when there is one) and sets dataHandle -1.
void CloseDataConnection(Server& server, FtpSlot& s);

// Puts the slot into the wait for its passive data connection; FtpWaitStep
// carries the command on once it is there.
void BeginDataWait(Server& server, int slot, std::string_view verb, std::string_view argument);

// A passive command whose data connection is known now (kReady or kNone):
// kReady carries it on (RETR: its 150 and the download; STOR, APPE: the
// upload; LIST: the listing), kNone gives its failure reply.
void ContinuePassiveCommand(Server& server, int slot, std::string_view verb, std::string_view argument,
                            PassiveState state);

// kFtpSending from the next pass on: transferPath, transferPos 1, the log line.
void BeginSending(Server& server, int slot, std::string_view verb, const std::string& path);
// kFtpReceiving from the next pass on. STOR empties the file here, once the data
// connection is there; a failure to do so ends the command with a 452.
void BeginReceiving(Server& server, int slot, std::string_view verb, const std::string& path);

}  // namespace data_connection
}  // namespace tarnwick
