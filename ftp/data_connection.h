// What the data commands share: the one sequence that opens or awaits the
// data connection (the active connect, the guarded look at a passive one,
// the wait for it) and starts the transfer over it. Internal to the data
// commands (ftp_port_pasv.cc, ftp_retrieve.cc, ftp_store.cc, ftp_list.cc,
// ftp_transfer_steps.cc).
#pragma once

#include <string>
#include <string_view>

#include "core/session_tables.h"
#include "net/socket_layer.h"

namespace tarnwick {

struct Server;

namespace data_connection {

FtpSlot& SlotOf(Server& server, int slot);

// Whether the path holds a DOS wildcard (* or ?).
bool HasWildcard(std::string_view path);

enum class PassiveState {
  kReady,      // established, from the control connection's peer
  kListening,  // the listener waits for the client
  kNone,       // no listener at all
};

// The passive data connection of `slot`: what has arrived on the port is
// taken first (TakeArrivals), then a held connection from the control
// peer that is still established becomes dataHandle (the listener is
// closed) and gives kReady. A held one that has ended is closed.
PassiveState LookAtPassiveConnection(Server& server, int slot);

// Takes every connection waiting on the slot's passive port (up to a bound
// a pass): one from any other address than the control connection's peer
// (or one whose peer cannot be told, as it is already ending) is closed at
// once; one from the peer is held in heldDataHandle, a newer one replacing
// an older. The port listens on after each, so its queue never fills and
// the idle wait never finds a connection nobody takes.
void TakeArrivals(Server& server, int slot);

// Closes the data connection and a held one (when there are) and sets
// dataHandle and heldDataHandle -1.
void CloseDataConnection(Server& server, FtpSlot& s);

// The data-connection part of RETR, STOR, APPE, LIST, NLST and MLSD, once
// the command has checked its file. Active: the 150, the connect started,
// then ContinueActiveCommand, at once and on every pass while the connect is
// under way (FtpConnectStep), which answers 425 when it fails. Passive: a look at the listener, then the wait for the client
// (FtpWaitStep carries the command on) or ContinuePassiveCommand at once.
// The transfer then starts: RETR sends from the next pass on, STOR (which
// empties the file first; a 452 when it cannot) and APPE receive, LIST
// sends its listing now.
void StartDataTransfer(Server& server, int slot, std::string_view verb, std::string_view argument);

// A passive command whose data connection is known now (kReady or kNone):
// kReady starts its transfer (RETR after its 150), kNone gives its failure
// reply.
void ContinuePassiveCommand(Server& server, int slot, std::string_view verb, std::string_view argument,
                            PassiveState state);

// An active command whose connect was started (its handle in dataHandle,
// the command in pendingVerb and pendingArgument): false while the connect
// is still under way. Once it is complete the transfer starts as the
// command's rules say; once it failed or timed out the handle is closed and
// the command answers 425. Either way the slot leaves kConnectingData.
bool ContinueActiveCommand(Server& server, int slot);

}  // namespace data_connection
}  // namespace tarnwick
