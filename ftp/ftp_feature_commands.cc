/*
 * Answers questions about the server with fixed reply texts, and a bare STAT with text built from
 * the slot and its sockets at that moment. FtpFeatureCommand picks the reply by verb, and
 * SessionStatus puts the status lines together with the helpers above it. The slot is only read,
 * so these commands leave the session as it was.
 */
#include "ftp/ftp_feature_commands.h"

#include <cstddef>
#include <string>

#include "core/server.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

std::string TypeName(TransferType type) {
  switch (type) {
    case TransferType::kAscii: return "ASCII";
    case TransferType::kBinary: return "BINARY";
    default: return "not set";
  }
}

std::string DataConnectionText(Server& server, const FtpSlot& s) {
  // Active mode is tested first and described from the stored address and port, whether or not a
  // connection is open. Outside it, a negative dataHandle means there is no data socket.
  if (s.dataMode == DataMode::kActive) {
    return "active, to " + s.portAddress + " port " + PlainDigits(s.portNumber);
  }
  if (s.dataHandle >= 0) {
    // The cast shows the port in the range 0 to 65535: a value held as -15536 is printed as 50000.
    std::string port = PlainDigits(static_cast<std::uint16_t>(s.pasvPort));
    if (server.net.TcpStatus(s.dataHandle) == kStateListening) return "passive, listening on port " + port;
    return "passive, connected on port " + port;
  }
  return "none";
}

}  // namespace

bool IsFeatureCommand(std::string_view verb) {
  return verb == "SYST" || verb == "FEAT" || verb == "OPTS" || verb == "HELP" || verb == "STAT";
}

std::string SessionStatus(Server& server, const FtpSlot& s) {
  std::string text = "211-FTP server status:\r\n";
  text += " Connected from " + server.net.TcpPeerAddress(s.controlHandle) + "\r\n";
  text += " Logged in as " + s.userName + "\r\n";
  text += " Current directory: " + ClientPath(s.currentDir) + "\r\n";
  text += " TYPE: " + TypeName(s.transferType) + "\r\n";
  text += " Data connection: " + DataConnectionText(server, s) + "\r\n";
  // The code followed by a blank instead of a hyphen ends a multi-line reply; the lines between
  // begin with a blank, so none is taken for that end.
  text += "211 End of status.";
  return text;
}

// Any verb not tested by name is treated as STAT, so callers should ask IsFeatureCommand first.
void FtpFeatureCommand(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  const std::string& verb = command.verb;
  if (verb == "SYST") {
    server.net.SendLine(s.controlHandle, kSystemType);
  } else if (verb == "FEAT") {
    server.net.SendLine(s.controlHandle, kFeatures);
  } else if (verb == "OPTS") {
    server.net.SendLine(s.controlHandle, kOptionNotSupported);
  } else if (verb == "HELP") {
    server.net.SendLine(s.controlHandle, kHelp);
  } else if (command.argument.empty()) {
    server.net.SendLine(s.controlHandle, SessionStatus(server, s));
  } else {
    server.net.SendLine(s.controlHandle, kParameterNotImplemented);
  }
}

}  // namespace tarnwick
