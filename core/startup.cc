#include "core/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/config_loader.h"
#include "core/idle_wait.h"
#include "core/log.h"
#include "core/server.h"
#include "core/session_tables.h"
#include "core/status_screen.h"
#include "ftp/serve_ftp_slot.h"
#include "host/machine.h"
#include "host/program_runner.h"
#include "host/signals.h"
#include "host/tcp_driver.h"
#include "http/serve_http_slot.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kProductVersion = "v1.1 RC1";
constexpr std::string_view kHomepage = "README.md in the TARNWICK source tree";
constexpr SocketHandle kLastHandleClosedAtStart = 27;
constexpr SocketHandle kLastHandleClosedAtExit = 28;
constexpr int kLastSlotIndex = static_cast<int>(kSlotCount) - 1;

#ifndef TARNWICK_BUILD_DATE
#define TARNWICK_BUILD_DATE ""
#endif

// The build date as mm-dd-yyyy: the one the build passes in, else the
// compiler's date of this file.
std::string BuildDate() {
  if (std::strlen(TARNWICK_BUILD_DATE) > 0) return TARNWICK_BUILD_DATE;
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string_view compiled = __DATE__;  // "Mmm dd yyyy"
  std::size_t month = std::string_view(kMonths).find(compiled.substr(0, 3)) / 3 + 1;
  int day = (compiled[4] == ' ' ? 0 : compiled[4] - '0') * 10 + (compiled[5] - '0');
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%.4s", static_cast<int>(month % 100), day % 100, compiled.data() + 7);
  return text;
}

// The highest slot index to visit: the setting, but never past the tables.
int LastIndex(std::int16_t lastSlot) { return std::min<int>(lastSlot, kLastSlotIndex); }

std::string OpenListenerFailure(Server& server, std::int16_t port) {
  const std::string& reason = server.net.LastOpenError();
  return "port" + NumberText(port) + ": " + (reason.empty() ? "cannot listen" : reason);
}

}  // namespace

void StartServer(Server& server, EmulatedTcpDriver& driver, Machine& machine) {
  EnsureFileExists(server.files, "MESSAGE.FTP");
  server.console.PrintLine("Reading TARNWICK.INI configuration...");
  LoadSettings(server);
  CheckSettings(server);

  // Our driver stands where the setting says a resident driver was loaded.
  int vector = server.config.tcpdrv == 0 ? kDefaultDriverVector : server.config.tcpdrv;
  if (vector >= 0 && vector <= 255) machine.Install(vector, &driver);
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

  for (SocketHandle h = 0; h <= kLastHandleClosedAtStart; ++h) server.net.TcpClose(h);
  for (int i = 0; i <= LastIndex(server.config.lastHttpSlot); ++i) {
    HttpSlot& slot = server.httpSlots[static_cast<std::size_t>(i)];
    slot = HttpSlot{};
    slot.handle = server.net.TcpListen(server.config.porthttp);
    if (slot.handle < 0) throw StartupError(OpenListenerFailure(server, server.config.porthttp));
  }
  for (int i = 0; i <= LastIndex(server.config.lastFtpSlot); ++i) {
    FtpSlot& slot = server.ftpSlots[static_cast<std::size_t>(i)];
    slot = FtpSlot{};  // the ClearFtpSlot values; "No connection"
    slot.controlHandle = server.net.TcpListen(server.config.portftp);
    if (slot.controlHandle < 0) throw StartupError(OpenListenerFailure(server, server.config.portftp));
  }
  server.listingProgram = FindListingProgram();

  if (server.commandLine.find("/LOG") != std::string::npos) {
    int code = OpenLogFile(server);
    if (code != kFileOk) throw StartupError(LogFileErrorText(code));
  }
  LogMessage(server, "Server is listening for HTTP connections on port" + NumberText(server.config.porthttp) + ".");
  LogMessage(server, "Server is listening for FTP connections on port" + NumberText(server.config.portftp) + ".");
}

bool RunOnePass(Server& server) {
  // The slot steps set workPending when they leave work that needs no
  // network event (a complete command line or request still waiting).
  server.workPending = false;
  for (int i = 0; i <= LastIndex(server.config.lastHttpSlot); ++i) {
    try {
      ServeHttpSlot(server, i);
    } catch (const ConversionError&) {
      // The operation is abandoned; the slot goes on at the next pass.
    }
  }
  for (int i = 0; i <= LastIndex(server.config.lastFtpSlot); ++i) {
    try {
      ServeFtpSlot(server, i);
    } catch (const ConversionError&) {
    }
  }
  DrawStatusScreen(server);
  int key = server.console.ReadKey();
  if (key == kNoKey) return true;
  server.workPending = true;  // a key came: look again at once
  if (key == kKeyEscape) return false;
  if (key == kKeyTab) server.statusView = server.statusView == kViewHttp ? kViewFtp : kViewHttp;
  return true;
}

void RunPollingLoop(Server& server, EmulatedTcpDriver& driver) {
  while (!StopRequested()) {
    if (!RunOnePass(server)) return;
    // A pass in which nothing moved would be repeated unchanged: wait for
    // a socket or a key instead of spinning, but only so long that the
    // clock on the screen and the time-outs still move on.
    bool moved = driver.TakeActivity();
    if (!moved && !server.workPending && !StopRequested()) {
      bool connected = driver.HoldsConnections();
      // Files kept open for the next chunk of a transfer are let go once
      // nobody has used them for a while, and at once when nobody is
      // connected.
      server.files.CloseIdleFiles(connected ? 1 : 0);
      driver.WaitForActivity(IdleWaitMilliseconds(connected, server.clock.SecondsSinceMidnight()),
                             server.console.KeyDescriptor());
    }
  }
}

void ShutdownServer(Server& server) {
  LogMessage(server, " ");
  LogMessage(server, "User exit! Killing any active transfers...");
  for (SocketHandle h = 0; h <= kLastHandleClosedAtExit; ++h) server.net.TcpClose(h);
  if (server.logOpen) CloseLogFile(server);
  server.console.PlaceCursor(kScreenRows, 1);
}

ProgramRequest FindProgramRequest(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h" || argument == "/?") return ProgramRequest::kHelp;
    if (argument == "--version") return ProgramRequest::kVersion;
    if (argument == "--hash-password") return ProgramRequest::kHashPassword;
  }
  return ProgramRequest::kRun;
}

std::string MakeCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  line.erase(0, std::min(line.size(), line.find_first_not_of(' ')));
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return line;
}

std::string ProductLine() { return "TARNWICK " + std::string(kProductVersion) + " (built " + BuildDate() + ")"; }

std::string UsageText() {
  return ProductLine() +
         "\n"
         "Multi-session HTTP and FTP server.\n"
         "\n"
         "Usage: tarnwick [/FAST] [/LOG] [/DEBUG]\n"
         "       tarnwick --hash-password | --help | -h | /? | --version\n"
         "\n"
         "Runs in the current directory until ESC is pressed (or Ctrl-C, SIGTERM, SIGHUP);\n"
         "TAB switches the status screen between the HTTP and the FTP sessions.\n"
         "\n"
         "Switches, in any case, anywhere on the command line:\n"
         "  /FAST    no status screen: every message is printed as a plain line\n"
         "  /LOG     append the activity to TARNWICK.LOG in the current directory\n"
         "  /DEBUG   show connection states on the status screen and in the request log\n"
         "\n"
         "Files read from the current directory (each created empty when missing):\n"
         "  TARNWICK.INI  settings: porthttp, portftp, portdata, docroot, maxhttp, maxftp,\n"
         "                myip, pktlen, timeoutftp, tcpdrv\n"
         "  ftpusers.ini  FTP accounts: name,password,permissions,root directory\n"
         "  vhosts.ini    virtual hosts: host name, a blank, document root\n"
         "  MIMES.INI     content types: extension,type\n"
         "  MESSAGE.FTP   text sent to FTP clients before the greeting\n"
         "\n"
         "  --hash-password  read a password and print its hash for ftpusers.ini\n";
}

}  // namespace tarnwick
