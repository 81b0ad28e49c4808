#include "ftp/data_connection.h"

#include <cstddef>

#include "core/log.h"
#include "core/server.h"
#include "ftp/error_text.h"
#include "ftp/ftp_list.h"
#include "ftp/ftp_log_line.h"
#include "ftp/ftp_paths.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace data_connection {

constexpr std::int32_t kHighestPort = 65535;

FtpSlot& SlotOf(Server& server, int slot) { return server.ftpSlots[static_cast<std::size_t>(slot)]; }

std::string ClientPath(std::string_view argument) {
  return ReplaceAll(ReplaceAll(argument, "/", "\\"), "\\", "/");
}

bool HasWildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

SocketHandle OpenActiveConnection(Server& server, const FtpSlot& s) {
  if (s.portNumber < 0 || s.portNumber > kHighestPort) return kNoConnection;
  try {
    SocketHandle handle = server.net.TcpConnect(s.portAddress, s.portNumber);
    return handle < 0 ? kNoConnection : handle;
  } catch (const ConversionError&) {
    return kNoConnection;  // no PORT yet, or an address that is not four bytes
  }
}

PassiveState LookAtPassiveConnection(Server& server, int slot) {
  FtpSlot& s = SlotOf(server, slot);
  if (s.dataHandle < 0) return PassiveState::kNone;
  SocketState state = server.net.TcpStatus(s.dataHandle);
  if (state == kStateListening) return PassiveState::kListening;
  if (state == kStateEstablished) {
    std::string dataPeer = server.net.TcpPeerAddress(s.dataHandle);
    if (dataPeer == server.net.TcpPeerAddress(s.controlHandle)) return PassiveState::kReady;
    LogFtpEvent(server, slot, "Data connection from " + dataPeer + " refused");
  }
  // A stranger, or a connection that came and is already going, whose peer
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

void BeginDataWait(Server& server, int slot, std::string_view verb, std::string_view argument) {
  FtpSlot& s = SlotOf(server, slot);
  s.pendingVerb = std::string(verb);
  s.pendingArgument = std::string(argument);
  s.dataWaitDeadline = server.clock.MonotonicSeconds() + kDataWaitSeconds;
  s.state = kFtpWaitingForData;
}

void ContinuePassiveCommand(Server& server, int slot, std::string_view verb, std::string_view argument,
                            PassiveState state) {
  FtpSlot& s = SlotOf(server, slot);
  if (state == PassiveState::kReady) {
    if (verb == "LIST") {
      SendListing(server, slot, s.dataHandle, argument);
    } else if (verb == "RETR") {
      server.net.SendLine(s.controlHandle, kPassiveReady);
      BeginSending(server, slot, verb, BuildTransferPath(s, argument));
    } else {
      BeginReceiving(server, slot, verb, BuildTransferPath(s, argument));
    }
    return;
  }
  if (verb == "LIST") {
    server.net.SendLine(s.controlHandle, std::string(kCannotOpen) + NumberText(s.dataHandle) +
                                             NumberText(server.net.TcpStatus(s.dataHandle)));
  } else if (verb == "RETR") {
    server.net.SendLine(s.controlHandle, kNotEstablished);
  } else {
    server.net.SendLine(s.controlHandle, kCannotOpen);
  }
}

void BeginSending(Server& server, int slot, std::string_view verb, const std::string& path) {
  FtpSlot& s = SlotOf(server, slot);
  s.transferPath = path;
  s.transferPos = 1;
  s.transferPeer = server.net.TcpPeerAddress(s.controlHandle);
  s.state = kFtpSending;
  LogFtpEvent(server, slot, std::string(verb) + " " + path);
  server.workPending = true;
}

void BeginReceiving(Server& server, int slot, std::string_view verb, const std::string& path) {
  FtpSlot& s = SlotOf(server, slot);
  if (verb == "STOR") {
    // Only now, with the data connection there, is the old content given up.
    DosFile file;
    FileErrorCode code = server.files.Open(path, OpenMode::kWriteEmpty, file);
    file.Close();
    if (code != kFileOk) {
      CloseDataConnection(server, s);
      server.net.SendLine(s.controlHandle, "452 Requested action not taken. (" + ErrorText(code) + ")");
      return;
    }
  }
  s.transferPath = path;
  s.transferPos = 0;
  s.transferPeer = server.net.TcpPeerAddress(s.controlHandle);
  s.state = kFtpReceiving;
  server.workPending = true;
}

}  // namespace data_connection
}  // namespace tarnwick
