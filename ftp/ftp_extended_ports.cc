/*
 * Rewrites the extended port commands into the plain ones and hands them to FtpPasv and FtpPort,
 * so that listening, address checks and the replies to well-formed commands stay there. An EPRT
 * argument is split at its delimiter, checked for its protocol, put into PORT's comma form and
 * passed on in a command built for it. EPSV ALL instead sets extendedPassiveOnly in the slot;
 * nothing here clears it, and RefusedAfterEpsvAll reads it.
 */
#include "ftp/ftp_extended_ports.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/server.h"
#include "ftp/ftp_port_pasv.h"
#include "ftp/ftp_replies.h"
#include "host/ascii_text.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kInternetProtocol = "1";
constexpr std::size_t kAddressFields = 4;
constexpr std::size_t kLongestByte = 3;   // "255"
constexpr std::size_t kLongestPort = 5;   // "65535"
constexpr std::int32_t kLargestByte = 255;
constexpr std::int32_t kLargestPort = 65535;
constexpr char kFirstDelimiter = '!';
constexpr char kLastDelimiter = '~';

// A decimal number of 1 to `longest` digits, at most `largest`.
bool DecimalField(std::string_view text, std::size_t longest, std::int32_t largest, std::int32_t& value) {
  // The length is tested before the arithmetic: five digits reach at most 99999, so value cannot
  // overflow. Leading zeros count towards the length, so for a byte "007" is 7 but "0007" fails.
  if (text.empty() || text.size() > longest) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= largest;
}

// The fields between the delimiters of an EPRT argument: exactly three,
// and the argument ends with the delimiter.
bool SplitExtendedArgument(std::string_view argument, std::array<std::string_view, 3>& fields) {
  // With two characters the opening and the closing delimiter are separate ones, and size() - 2
  // below cannot wrap around.
  if (argument.size() < 2) return false;
  char delimiter = argument.front();
  if (delimiter < kFirstDelimiter || delimiter > kLastDelimiter || argument.back() != delimiter) return false;
  std::string_view rest = argument.substr(1, argument.size() - 2);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t cut = rest.find(delimiter);
    if ((cut == std::string_view::npos) != (i + 1 == fields.size())) return false;
    fields[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return true;
}

// "a.b.c.d" and the port as PORT's "a,b,c,d,high,low"; false when either
// is not well formed.
bool PortArgument(std::string_view address, std::string_view portText, std::string& argument) {
  argument.clear();
  for (std::size_t i = 0; i < kAddressFields; ++i) {
    std::size_t dot = address.find('.');
    // The same test as for the delimiters: a dot after each of the first three numbers and none
    // after the fourth.
    if ((dot == std::string_view::npos) != (i + 1 == kAddressFields)) return false;
    std::int32_t value = 0;
    if (!DecimalField(address.substr(0, dot), kLongestByte, kLargestByte, value)) return false;
    argument += PlainDigits(value) + ",";
    address = dot == std::string_view::npos ? std::string_view() : address.substr(dot + 1);
  }
  std::int32_t port = 0;
  if (!DecimalField(portText, kLongestPort, kLargestPort, port)) return false;
  // PORT carries the port as two bytes: 2000 becomes "7,208", since 7 * 256 + 208 = 2000.
  argument += PlainDigits(port / 256) + "," + PlainDigits(port % 256);
  return true;
}

}  // namespace

void FtpExtendedPassive(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::string argument = UpperCase(TrimBlanks(command.argument));
  if (argument.empty() || argument == kInternetProtocol) {
    FtpPasv(server, slot, command);
  } else if (argument == "ALL") {
    s.extendedPassiveOnly = true;
    server.net.SendLine(s.controlHandle, kExtendedPassiveOnly);
  } else if (argument.find_first_not_of("0123456789") == std::string::npos) {
    server.net.SendLine(s.controlHandle, kNetworkProtocolNotSupported);
  } else {
    server.net.SendLine(s.controlHandle, kSyntaxError);
  }
}

void FtpExtendedPort(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::array<std::string_view, 3> fields;
  // An empty protocol field counts as malformed and gets 501, so it is caught before the
  // comparison below, which would answer 522.
  if (!SplitExtendedArgument(TrimBlanks(command.argument), fields) || fields[0].empty()) {
    return server.net.SendLine(s.controlHandle, kSyntaxError);
  }
  if (fields[0] != kInternetProtocol) return server.net.SendLine(s.controlHandle, kNetworkProtocolNotSupported);
  FtpCommand port;
  port.verb = "PORT";
  if (!PortArgument(fields[1], fields[2], port.argument)) return server.net.SendLine(s.controlHandle, kSyntaxError);
  port.rawArgument = port.argument;
  port.line = port.verb + " " + port.argument;
  FtpPort(server, slot, port);
}

// EPRT is refused along with the older verbs, which leaves EPSV alone. The comparison is exact, so
// the verb must come in upper case.
bool RefusedAfterEpsvAll(const FtpSlot& s, std::string_view verb) {
  return s.extendedPassiveOnly && (verb == "PORT" || verb == "EPRT" || verb == "PASV");
}

}  // namespace tarnwick
