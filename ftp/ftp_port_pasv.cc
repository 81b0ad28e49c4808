#include "ftp/ftp_port_pasv.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/server.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_replies.h"
#include "host/ascii_text.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

using namespace data_connection;

constexpr int kAddressFields = 4;
constexpr double kLargestByte = 255;

// One number of the PORT argument: a whole number from 0 to 255. false for
// an empty field, a fraction, a value out of range or one that overflows.
bool ByteField(std::string_view field, int& value) {
  field = TrimBlanks(field);
  if (field.empty()) return false;
  double number = 0;
  // Caught here and not left to the slot step: a PORT owes its client a
  // 501, and the one way the number reader fails (an exponent too large
  // for a double) cannot be told from the text without reading it.
  try {
    number = TextValue(field);
  } catch (const ConversionError&) {
    return false;
  }
  if (!(number >= 0 && number <= kLargestByte) || number != std::floor(number)) return false;
  value = static_cast<int>(number);
  return true;
}

}  // namespace

void FtpPort(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::array<int, kAddressFields> address{};
  int count = 0;
  bool havePort = false;
  std::int32_t port = 0;
  std::string_view rest = command.argument;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view field = rest.substr(0, comma);
    std::string_view after = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    ++count;
    if (count <= kAddressFields) {
      if (!ByteField(field, address[static_cast<std::size_t>(count - 1)])) {
        server.net.SendLine(s.controlHandle, kSyntaxError);
        return;
      }
      rest = after;
      continue;
    }
    // The fifth and sixth numbers; a sixth comma and what follows it are
    // ignored, and with five fields the low byte is 0.
    int high = 0, low = 0;
    if (!ByteField(field, high) ||
        (comma != std::string_view::npos && !ByteField(after.substr(0, after.find(',')), low))) {
      server.net.SendLine(s.controlHandle, kSyntaxError);
      return;
    }
    port = high * 256 + low;
    havePort = true;
    break;
  }
  if (count < kAddressFields) {
    server.net.SendLine(s.controlHandle, kSyntaxError);
    return;
  }
  // Only the control connection's own peer may be named, so the server can
  // never be made to connect to a third party.
  std::string peer = TextToIpBytes(server.net.TcpPeerAddress(s.controlHandle));
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (peer.size() != address.size() || static_cast<std::uint8_t>(peer[i]) != address[i]) {
      server.net.SendLine(s.controlHandle, kPortWrongAddress);
      return;
    }
  }
  s.portAddress = PlainDigits(address[0]) + "." + PlainDigits(address[1]) + "." + PlainDigits(address[2]) + "." +
                  PlainDigits(address[3]);
  if (havePort) s.portNumber = port;
  s.dataMode = DataMode::kActive;
  // A passive listener left from an earlier PASV is not needed any more.
  CloseDataConnection(server, s);
  server.net.SendLine(s.controlHandle, kPortOkay);
}

void FtpPasv(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = SlotOf(server, slot);
  std::int32_t port = static_cast<std::int32_t>(server.config.portdata) + slot;
  s.pasvPort = static_cast<std::int16_t>(port);
  std::int32_t high = port / 256;
  std::int32_t low = port - high * 256;
  s.dataMode = DataMode::kPassive;
  CloseDataConnection(server, s);
  if (port >= 0) s.dataHandle = server.net.TcpListen(port);
  if (port < 0 || s.dataHandle < 0) {
    // Announcing a port on which nobody listens would leave the client
    // waiting for a connection that can never be made.
    s.dataHandle = kNoConnection;
    std::string reason = port < 0 ? std::string("not a port number") : server.net.LastOpenError();
    server.net.SendLine(s.controlHandle, PassiveFailedReply(port, reason));
    return;
  }
  if (command.verb == "EPSV") return server.net.SendLine(s.controlHandle, ExtendedPassiveReply(port));
  server.net.SendLine(s.controlHandle, PassiveModeReply(server.config.myip, high, low));
}

}  // namespace tarnwick
