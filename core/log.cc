#include "core/log.h"

#include <string>

#include "core/config_loader.h"
#include "core/server.h"
#include "core/status_screen.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kLogFileName = "TARNWICK.LOG";

// Words for the file errors a log write or open can meet.
std::string LogErrorText(FileErrorCode code) {
  switch (code) {
    case kDiskFull: return "disk full";
    case kDeviceIoError: return "device I/O error";
    case kPermissionDenied: return "permission denied";
    case kPathFileAccessError: return "path/file access error";
    case kPathNotFound: return "path not found";
    case kFileNotFound: return "file not found";
    case kTooManyFiles: return "too many files";
    case kBadFileName: return "bad file name";
    case kDiskNotReady: return "disk not ready";
    default: return "file error" + NumberText(code);
  }
}

// The log is read with tail, less or cat on a terminal: a control byte in
// client text (a requested path, a user name) must not act on that terminal,
// and a CR or LF must not split one message over several log lines.
std::string EscapeLogLine(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size() + 2);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\r') {
      line += "\\r";
    } else if (byte == '\n') {
      line += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      line += "\\x";
      line.push_back(kHex[byte >> 4]);
      line.push_back(kHex[byte & 0x0f]);
    } else {
      line.push_back(c);
    }
  }
  return line;
}

// Appends one line with its CR LF in a single write, straight to the file,
// so `tail -f` shows it at once and a killed server loses nothing.
FileErrorCode WriteLogLine(Server& server, std::string_view text) {
  std::string line = EscapeLogLine(text);
  line += "\r\n";
  return server.logFile.Write(line);
}

// A failing log write stops logging and is told once; the server goes on.
void StopLogging(Server& server, FileErrorCode code) {
  server.logOpen = false;
  server.logFailed = true;
  server.logFile.Close();
  LogMessage(server, LogFileErrorText(code));
}

}  // namespace

void LogMessage(Server& server, std::string_view text) {
  if (server.fastMode) {
    server.console.PrintLine(text);
    return;
  }
  if (server.logOpen) {
    FileErrorCode code = WriteLogLine(server, text);
    if (code != kFileOk) {
      // The failure report comes first; the message itself follows below.
      StopLogging(server, code);
    }
  }
  server.messageArea.Add(text);
  // Without a terminal nothing is painted: the message goes out as a line.
  if (!server.console.PaintsScreens()) server.console.PrintLine(text);
  DrawStatusScreen(server);
}

int OpenLogFile(Server& server) {
  LogMessage(server, "Opening TARNWICK.LOG, because /LOG argument was given.");
  EnsureFileExists(server.files, kLogFileName);
  FileErrorCode code = server.files.Open(kLogFileName, OpenMode::kAppend, server.logFile);
  if (code == kFileOk) code = WriteLogLine(server, "");
  if (code == kFileOk) {
    code = WriteLogLine(server, "-= LOG SESSION BEGIN " + server.clock.DateText() + " " + server.clock.TimeText() + " =-");
  }
  if (code != kFileOk) {
    server.logFile.Close();
    return code;
  }
  server.logOpen = true;
  return kFileOk;
}

void CloseLogFile(Server& server) {
  LogMessage(server, "Closing TARNWICK.LOG...");
  server.logFile.Close();
  server.logOpen = false;
}

std::string LogFileErrorText(int code) { return std::string(kLogFileName) + ": " + LogErrorText(code); }

}  // namespace tarnwick
