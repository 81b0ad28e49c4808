// The one server object: settings and tables, the two slot tables, the
// message area, the program-wide flags, and the host services it is handed
// (clock, file services, console, socket layer, program runner, password
// checker). Every operation of the server works on it; nothing reaches for
// a global.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/login_failures.h"
#include "core/message_area.h"
#include "core/session_tables.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/password_checker.h"
#include "host/program_runner.h"
#include "host/screen.h"
#include "net/socket_layer.h"

namespace tarnwick {

constexpr std::int16_t kViewHttp = 1;
constexpr std::int16_t kViewFtp = 2;

struct ServerServices {
  Clock& clock;
  DosFiles& files;
  Console& console;
  SocketLayer& net;
  ProgramRunner& runner;
  PasswordChecker& passwords;
};

struct Server {
  explicit Server(ServerServices services)
      : clock(services.clock), files(services.files), console(services.console), net(services.net),
        runner(services.runner), passwords(services.passwords) {}

  Clock& clock;
  DosFiles& files;
  Console& console;
  SocketLayer& net;
  ProgramRunner& runner;
  PasswordChecker& passwords;  // checks hashed FTP passwords off the loop

  ServerConfig config;
  std::vector<FtpUser> users;         // userCount = users.size()
  std::vector<VirtualHost> vhosts;    // vhostCount = vhosts.size()
  std::vector<MimeEntry> mimes;       // mimeCount = mimes.size()
  std::array<HttpSlot, kSlotCount> httpSlots{};
  std::array<FtpSlot, kSlotCount> ftpSlots{};

  bool fastMode = false;
  bool logOpen = false;
  std::int16_t statusView = kViewHttp;
  std::string commandLine;  // leading blanks skipped, a to z in upper case
  MessageArea messageArea;
  Screen screen;
  DosFile logFile;
  bool logFailed = false;   // a log write failed; logging has stopped

  // Path of the listing program; empty when it was not found.
  std::string listingProgram;
  // Failed FTP logins by address, for the refusal after too many.
  LoginFailureTable loginFailures;
  // What an upload's pass receives before it goes to the file: one for all
  // slots, since a pass writes it out before the next slot's turn.
  std::string uploadBlock;

  bool DebugMode() const { return commandLine.find("/DEBUG") != std::string::npos; }
  // Whether the status screen is drawn: not in fastMode, nor without a
  // terminal to show it.
  bool ScreenShown() const { return !fastMode && console.PaintsScreens(); }
};

}  // namespace tarnwick
