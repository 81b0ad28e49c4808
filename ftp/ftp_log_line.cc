/*
 * Puts the clock's date and time and the session's number, 1 for slot 0, before an event text and
 * passes the line to LogMessage.
 */
#include "ftp/ftp_log_line.h"

#include "core/log.h"
#include "core/server.h"
#include "net/text_helpers.h"

namespace tarnwick {

std::string LogTimeStamp(const Server& server) {
  std::string stamp(1, '[');
  stamp += server.clock.DateText();
  stamp += ' ';
  stamp += server.clock.TimeText();
  stamp += ']';
  return stamp;
}

void LogFtpEvent(Server& server, int slot, std::string_view text) {
  std::string line = LogTimeStamp(server) + " FTP socket #" + PlainDigits(slot + 1) + ": ";
  line += text;
  LogMessage(server, line);
}

}  // namespace tarnwick
