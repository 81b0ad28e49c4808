/*
 * Sorts the arguments into requests, switches and unknown words, and builds the texts the program
 * prints about itself. Each argument is judged alone, and the search ends at the first one that is
 * not a switch. Switches are looked for in text made by MakeCommandLine, the same function that
 * makes the server's command line, so both agree on what counts as a switch.
 */
#include "loop/program_arguments.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/product_version.h"
#include "host/ascii_text.h"

namespace tarnwick {
namespace {

#ifndef TARNWICK_BUILD_DATE
#define TARNWICK_BUILD_DATE ""
#endif

// The build date as mm-dd-yyyy: the one the build passes in, else the
// compiler's date of this file.
std::string BuildDate() {
  if (std::strlen(TARNWICK_BUILD_DATE) > 0) return TARNWICK_BUILD_DATE;
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string_view compiled = __DATE__;  // "Mmm dd yyyy"
  // Each month takes three letters: "Mar" is found at 6, and 6 / 3 + 1 gives 3.
  std::size_t month = std::string_view(kMonths).find(compiled.substr(0, 3)) / 3 + 1;
  // __DATE__ pads a day below 10 with a blank, which counts as a tens digit of 0: " 7" gives 7 and
  // "23" gives 2 * 10 + 3.
  int day = (compiled[4] == ' ' ? 0 : compiled[4] - '0') * 10 + (compiled[5] - '0');
  char text[48];
  // A real month and day are below 100, so the remainders leave them unchanged; the year is the
  // four characters from offset 7.
  std::snprintf(text, sizeof text, "%02d-%02d-%.4s", static_cast<int>(month % 100), day % 100, compiled.data() + 7);
  return text;
}

// A switch counts wherever its text stands in the command line, so an
// argument that holds one (/log, /LOGFILE) is a switch and not unknown.
bool HoldsSwitch(const std::string& argument) {
  const std::string upper = MakeCommandLine({argument});
  for (std::string_view name : {"/FAST", "/LOG", "/DEBUG"}) {
    if (upper.find(name) != std::string::npos) return true;
  }
  return false;
}

// What one argument asks for on its own; kRun for a switch.
ProgramRequest RequestOf(const std::string& argument) {
  // Requests are compared as typed, case included: "--Help" matches none, holds no switch and
  // comes out as kUnknown.
  if (argument == "--help" || argument == "-h" || argument == "/?") return ProgramRequest::kHelp;
  if (argument == "--version") return ProgramRequest::kVersion;
  if (argument == "--hash-password") return ProgramRequest::kHashPassword;
  return HoldsSwitch(argument) ? ProgramRequest::kRun : ProgramRequest::kUnknown;
}

}  // namespace

ProgramRequest FindProgramRequest(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    ProgramRequest request = RequestOf(argument);
    // kRun only says that this argument is a switch, so the search goes on: "/LOG --version" gives
    // kVersion, but "bogus --help" gives kUnknown.
    if (request != ProgramRequest::kRun) return request;
  }
  return ProgramRequest::kRun;
}

std::string FirstUnknownArgument(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    ProgramRequest request = RequestOf(argument);
    if (request == ProgramRequest::kUnknown) return argument;
    // A request that comes earlier wins in FindProgramRequest, so nothing after it may be
    // reported: "--help bogus" gives an empty string.
    if (request != ProgramRequest::kRun) break;
  }
  return {};
}

std::string MakeCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // No switch name holds a blank, so a switch found in the joined line lies within one argument,
    // and HoldsSwitch can test arguments singly.
    if (i > 0) line += ' ';
    line += arguments[i];
  }
  return UpperCase(TrimLeadingBlanks(line));
}

std::string ProductLine() { return "TARNWICK " + std::string(kProductVersion) + " (built " + BuildDate() + ")"; }

// The switch names are written out here and again in HoldsSwitch, so a new switch has to be added
// in both.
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
         "                myip, bindip, pktlen, timeoutftp, tcpdrv\n"
         "  ftpusers.ini  FTP accounts: name,password,permissions,root directory\n"
         "  vhosts.ini    virtual hosts: host name, a blank, document root\n"
         "  MIMES.INI     content types: extension,type\n"
         "  MESSAGE.FTP   text sent to FTP clients before the greeting\n"
         "\n"
         "  --hash-password  read a password and print its hash for ftpusers.ini\n";
}

}  // namespace tarnwick
