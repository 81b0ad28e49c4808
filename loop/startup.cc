/*
 * Takes the server from its settings to open listeners, and down again at the end. StartServer
 * reads and checks the settings first, because they choose the driver's vector, the bind address,
 * the ports and the number of slots. The driver is installed next, before the tables are loaded
 * and the slots start to listen. A bind address, driver, listener or log file that fails throws
 * StartupError, and main then runs neither the polling loop nor ShutdownServer.
 */
#include "loop/startup.h"

#include <string_view>

#include "core/config_loader.h"
#include "core/log.h"
#include "core/server.h"
#include "core/session_tables.h"
#include "host/descriptor_limit.h"
#include "host/local_address.h"
#include "host/machine.h"
#include "host/program_runner.h"
#include "host/tcp_driver.h"
#include "loop/program_arguments.h"
#include "loop/slot_range.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kHomepage = "README.md in the TARNWICK source tree";
constexpr SocketHandle kLastHandleClosedAtStart = 27;
constexpr SocketHandle kLastHandleClosedAtExit = 28;

std::string OpenListenerFailure(Server& server, std::int16_t port) {
  // This holds the reason of the latest open, so it is asked for right after the listen that
  // failed.
  const std::string& reason = server.net.LastOpenError();
  return "port" + NumberText(port) + ": " + (reason.empty() ? "cannot listen" : reason);
}

// The address every listener binds, when bindip names one: the machine must
// be able to bind it, or no slot would ever listen.
void SetBindAddress(const ServerConfig& config, EmulatedTcpDriver& driver) {
  if (config.bindip.empty()) return;
  const std::string bytes = TextToIpBytes(config.bindip);
  IpBytes address{};
  // Copies only as many bytes as both sides hold; a shorter result leaves the rest of the address
  // zero.
  for (std::size_t i = 0; i < address.size() && i < bytes.size(); ++i) address[i] = static_cast<std::uint8_t>(bytes[i]);
  const std::string reason = LocalAddressBindFailure(address);
  if (!reason.empty()) {
    // Checking here, before any slot listens, lets the message name the line of the settings file
    // to correct.
    throw StartupError(std::string(kSettingsFile) + " line " + PlainDigits(static_cast<std::int64_t>(config.bindipLine)) +
                       ": bindip " + config.bindip + " cannot be bound: " + reason);
  }
  driver.SetListenAddress(address);
}

}  // namespace

void StartServer(Server& server, EmulatedTcpDriver& driver, Machine& machine) {
  // Every connection and every draining close holds a descriptor.
  RaiseDescriptorLimit();
  EnsureFileExists(server.files, kWelcomeFile);
  server.console.PrintLine("Reading TARNWICK.INI configuration...");
  LoadSettings(server);
  CheckSettings(server);

  // Our driver stands where the setting says a resident driver was loaded.
  int vector = server.config.tcpdrv == 0 ? kDefaultDriverVector : server.config.tcpdrv;
  // Has to come before the first TcpListen, since the listeners bind this address.
  SetBindAddress(server.config, driver);
  // Vectors run from 0 to 255; for a setting outside that range nothing is installed, and the
  // result of TcpStartup decides.
  if (vector >= 0 && vector <= 255) machine.Install(vector, &driver);
  // TcpStartup gets the setting as it stands, 0 included, while the message names the vector that
  // was worked out from it.
  if (server.net.TcpStartup(server.config.tcpdrv) != 1) {
    // Nothing sound follows without a driver: every later call would go
    // to a vector where nothing answers.
    throw StartupError("No TCP/IP driver answers at interrupt" + NumberText(vector) + " (setting tcpdrv).");
  }
  if (server.config.myip.empty()) {
    const auto& address = server.net.driverInfo().ownAddress;
    server.config.myip =
        ReplaceAll(IpToText(std::string_view(reinterpret_cast<const char*>(address.data()), address.size())), ".", ",");
  }
  server.net.SetDriverTimeout(1);
  server.net.SetPacketLength(server.config.pktlen);
  // main picks the console by the same search of the same command line, so the two have to stay
  // alike.
  if (server.commandLine.find("/FAST") != std::string::npos) server.fastMode = true;

  LogMessage(server, ProductLine());
  LogMessage(server, "Multi-session HTTP/FTP server for DOS.");
  LogMessage(server, "Homepage: " + std::string(kHomepage));
  LogMessage(server, " ");
  LogMessage(server, "Loading FTPUSERS.INI...");
  LoadFtpUsers(server);
  LogMessage(server, "Loading VHOSTS.INI...");
  LoadVirtualHosts(server);
  LogMessage(server, "Loading MIME type definitions...");
  LoadMimeTypes(server);
  LogMessage(server, "Initializing server...");

  // Runs before the slots listen; done later, it could close their new handles.
  for (SocketHandle h = 0; h <= kLastHandleClosedAtStart; ++h) server.net.TcpClose(h);
  for (int i = 0; i <= LastSlotIndex(server.config.lastHttpSlot); ++i) {
    HttpSlot& slot = server.httpSlots[static_cast<std::size_t>(i)];
    // The reset comes before the handle is stored, or it would wipe the handle out.
    slot = HttpSlot{};
    // Each slot has a listener of its own on the shared port: a last slot of 7 opens eight.
    slot.handle = server.net.TcpListen(server.config.porthttp);
    // One failed listen ends start-up even when earlier slots already listen; main's CloseAll call
    // follows in that case too.
    if (slot.handle < 0) throw StartupError(OpenListenerFailure(server, server.config.porthttp));
  }
  for (int i = 0; i <= LastSlotIndex(server.config.lastFtpSlot); ++i) {
    FtpSlot& slot = server.ftpSlots[static_cast<std::size_t>(i)];
    slot = FtpSlot{};  // the ClearFtpSlot values; "No connection"
    slot.controlHandle = server.net.TcpListen(server.config.portftp);
    if (slot.controlHandle < 0) throw StartupError(OpenListenerFailure(server, server.config.portftp));
  }
  server.listingProgram = FindListingProgram();

  // The log file opens only now, so the two lines below are the first ones logged while it is
  // open. A log that was asked for but cannot be opened stops the program.
  if (server.commandLine.find("/LOG") != std::string::npos) {
    int code = OpenLogFile(server);
    if (code != kFileOk) throw StartupError(LogFileErrorText(code));
  }
  LogMessage(server, "Server is listening for HTTP connections on port" + NumberText(server.config.porthttp) + ".");
  LogMessage(server, "Server is listening for FTP connections on port" + NumberText(server.config.portftp) + ".");
}

void ShutdownServer(Server& server) {
  LogMessage(server, " ");
  LogMessage(server, "User exit! Killing any active transfers...");
  // Goes by handle number and not by slot, so no slot's state has to be looked at.
  for (SocketHandle h = 0; h <= kLastHandleClosedAtExit; ++h) server.net.TcpClose(h);
  // Comes after the last message, and only when a log was opened.
  if (server.logOpen) CloseLogFile(server);
  server.console.PlaceCursor(kScreenRows, 1);
}

}  // namespace tarnwick
