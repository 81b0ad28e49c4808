#include "core/log.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/config_loader.h"
#include "core/server.h"
#include "core/status_screen.h"
#include "host/file_error_words.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::string_view kLogFileName = "TARNWICK.LOG";

// The file errors a log write or open can meet are told in words; any
// other code by its number.
constexpr std::array<FileErrorCode, 9> kNamedLogErrors = {
    kDiskFull,     kDeviceIoError, kPermissionDenied, kPathFileAccessError, kPathNotFound,
    kFileNotFound, kTooManyFiles,  kBadFileName,      kDiskNotReady,
};

std::string LogErrorText(FileErrorCode code) {
  if (std::ranges::find(kNamedLogErrors, code) != kNamedLogErrors.end()) return FileErrorPhrase(code);
  return "file error" + NumberText(code);
}

// The length of the UTF-8 character that starts `text`, or 0 when it does
// not start with a well-formed one (a lone continuation byte, a character cut
// short, an overlong form, a surrogate, a code above U+10FFFF).
std::size_t Utf8Length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // The second byte's range that rules out overlong forms, surrogates and
  // codes above U+10FFFF.
  if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
      (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
    return 0;
  }
  return length;
}

// The log is read with tail, less or cat on a terminal: a control byte in
// client text (a requested path, a user name) must not act on that terminal,
// and a CR or LF must not split one message over several log lines. Such a
// terminal reads UTF-8, where U+0080 to U+009F are controls as well (U+009B
// is CSI): those, and bytes that belong to no UTF-8 character (a lone 0x9B is
// CSI to an 8-bit terminal), are escaped too. Other characters stay.
//
// So that text cannot pass for an escape (a name holding "\x1b" must not
// read like one holding the ESC byte), a backslash of the text is written
// doubled when what follows it in the line would make it look like one: an
// x, r or n, or another backslash (of the text or of an escape). Every other
// backslash, a DOS path's separators among them, stays single. Read from the
// left, "\\" is then always one backslash and "\x", "\r", "\n" an escape.
std::string EscapeLogLine(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size() + 2);
  bool afterBackslash = false;  // the line ends with a single backslash of the text
  auto follow = [&](char next) {
    if (afterBackslash && (next == 'x' || next == 'r' || next == 'n' || next == '\\')) line.push_back('\\');
    afterBackslash = false;
  };
  auto escape = [&](unsigned char byte) {
    follow('\\');
    line += "\\x";
    line.push_back(kHex[byte >> 4]);
    line.push_back(kHex[byte & 0x0f]);
  };
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text.front());
    std::size_t taken = 1;
    if (byte == '\r') {
      follow('\\');
      line += "\\r";
    } else if (byte == '\n') {
      follow('\\');
      line += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (byte < 0x80) {
      follow(static_cast<char>(byte));
      line.push_back(static_cast<char>(byte));
      afterBackslash = byte == '\\';
    } else {
      std::size_t length = Utf8Length(text);
      bool control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
      if (length == 0) {
        escape(byte);
      } else if (control) {
        escape(byte);
        escape(static_cast<unsigned char>(text[1]));
      } else {
        follow(text.front());
        line.append(text.substr(0, length));
      }
      taken = length == 0 ? 1 : length;
    }
    text.remove_prefix(taken);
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
