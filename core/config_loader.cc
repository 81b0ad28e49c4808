#include "core/config_loader.h"

#include <cstdint>

#include "core/server.h"
#include "host/ascii_text.h"
#include "host/dos_files.h"
#include "host/file_error_words.h"
#include "host/text_reader.h"
#include "net/conversion_error.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

// The session tables have room for this many slots of each kind.
constexpr std::int32_t kSlotLimit = static_cast<std::int32_t>(kSlotCount);
constexpr std::int32_t kHighestPort = 32767;  // ports are 16-bit signed settings

// Splits a trimmed line at its first blank: the part before, and the part
// after with its leading blanks removed. No blank: all key, empty value.
void SplitAtFirstBlank(std::string_view line, std::string_view& key, std::string_view& value) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) {
    key = line;
    value = {};
    return;
  }
  key = line.substr(0, blank);
  value = TrimLeadingBlanks(line.substr(blank));
}

// "TARNWICK.INI line 4: " in front of every message about a line.
std::string Where(std::string_view fileName, std::size_t line) {
  return std::string(fileName) + " line " + PlainDigits(static_cast<std::int64_t>(line)) + ": ";
}

// Every file error code has its words here; any other number is shown as one.
std::string StartupErrorWords(FileErrorCode code) {
  std::string_view words = FileErrorWords(code);
  return words.empty() ? "file error" + NumberText(code) : std::string(words);
}

// A numeric setting: TextValue, minus `offset`, through the one integer
// conversion (16 bits unless a wider type is asked for). A value that does
// not fit stops start-up naming the value.
template <typename Int = std::int16_t>
Int SettingNumber(std::string_view value, double offset, std::string_view key, const std::string& where) {
  try {
    return RoundToInteger<Int>(TextValue(value) - offset);
  } catch (const ConversionError&) {
    throw StartupError(where + std::string(key) + " " + std::string(value) + " does not fit a" +
                       NumberText(static_cast<std::int64_t>(8 * sizeof(Int))) + "-bit number (overflow)");
  }
}

// maxhttp and maxftp give a slot count; the result is the last slot index.
std::int16_t LastSlotSetting(std::string_view value, std::string_view key, const std::string& where) {
  std::int16_t last = SettingNumber(value, 1, key, where);
  if (last >= kSlotLimit) {
    throw StartupError(where + std::string(key) + " " + std::string(value) + " is above the limit of " +
                       PlainDigits(kSlotLimit) + " slots");
  }
  return last;
}

std::string RemoveTrailingBackslashes(std::string text) {
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// Four decimal numbers 0 to 255 joined by commas (myip's stored form).
bool IsCommaAddress(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = text.find(',', pos);
    std::string_view part = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return parts == 4;
}

std::string ReadWholeFile(DosFiles& files, std::string_view name) {
  EnsureFileExists(files, name);
  DosFile file;
  FileErrorCode code = files.Open(name, OpenMode::kRead, file);
  std::string text;
  if (code == kFileOk) code = file.ReadAll(text);
  file.Close();
  if (code != kFileOk) throw StartupError(std::string(name) + ": " + StartupErrorWords(code));
  return text;
}

}  // namespace

void EnsureFileExists(DosFiles& files, std::string_view name) {
  // Opening for unformatted read/write creates the file when it is missing
  // and leaves an existing one untouched. Like a DOS open without an access
  // clause it falls back to reading, so a read-only file still counts.
  DosFile file;
  FileErrorCode code = files.Open(name, OpenMode::kReadWrite, file);
  if (code != kFileOk && files.Open(name, OpenMode::kRead, file) == kFileOk) code = kFileOk;
  file.Close();
  if (code != kFileOk) throw StartupError(std::string(name) + ": " + StartupErrorWords(code));
}

void ReadSettings(TextReader& reader, ServerConfig& config, std::string_view fileName) {
  std::string raw;
  while (true) {
    std::size_t lineNumber = reader.LineNumber();
    if (!reader.ReadLine(raw)) break;
    std::string_view line = TrimBlanks(raw);
    if (line.empty() || line.front() == '#') continue;
    std::string_view keyText, value;
    SplitAtFirstBlank(line, keyText, value);
    std::string key = LowerCase(keyText);
    std::string where = Where(fileName, lineNumber);

    if (key == "porthttp") {
      config.porthttp = SettingNumber(value, 0, key, where);
    } else if (key == "tcpdrv") {
      config.tcpdrv = SettingNumber(value, 0, key, where);
    } else if (key == "pktlen") {
      config.pktlen = SettingNumber(value, 0, key, where);
    } else if (key == "portftp") {
      config.portftp = SettingNumber(value, 0, key, where);
    } else if (key == "portdata") {
      config.portdata = SettingNumber(value, 0, key, where);
    } else if (key == "timeoutftp") {
      config.timeoutftp = SettingNumber(value, 0, key, where);
    } else if (key == "maxhttp") {
      config.lastHttpSlot = LastSlotSetting(value, key, where);
    } else if (key == "maxftp") {
      config.lastFtpSlot = LastSlotSetting(value, key, where);
    } else if (key == "docroot") {
      // An empty root would map every request to the root of the file system.
      if (value.empty()) throw StartupError(where + "docroot is empty; it would serve the whole file system");
      config.docroot = std::string(value);
    } else if (key == "myip") {
      config.myip = ReplaceAll(value, ".", ",");
    } else if (key == "bindip") {
      config.bindip = ReplaceAll(value, ",", ".");
      config.bindipLine = lineNumber;
    } else if (key == "browsedir") {
      config.browsedir = LowerCase(value) == "yes";
    } else if (key == "httpbusylimit") {
      config.httpbusylimit = SettingNumber(value, 0, key, where);
    } else if (key == "httpshare") {
      config.httpshare = SettingNumber(value, 0, key, where);
    } else if (key == "timeoutlogin") {
      config.timeoutlogin = SettingNumber(value, 0, key, where);
    } else if (key == "loginfailures") {
      config.loginfailures = SettingNumber(value, 0, key, where);
    } else if (key == "loginwindow") {
      config.loginwindow = SettingNumber(value, 0, key, where);
    } else if (key == "logindelay") {
      config.logindelay = SettingNumber(value, 0, key, where);
    } else if (key == "passbudget") {
      config.passbudget = SettingNumber<std::int32_t>(value, 0, key, where);
    } else if (key == "ftpshare") {
      config.ftpshare = SettingNumber(value, 0, key, where);
    }
    // Any other key is ignored.
  }
}

void ReadFtpUsers(TextReader& reader, std::vector<FtpUser>& users, std::string_view fileName) {
  while (!reader.AtEnd()) {
    std::size_t lineNumber = reader.LineNumber();
    std::string where = Where(fileName, lineNumber);
    FtpUser user;
    std::string name;
    // An empty name (an empty line where a record should begin) ends the
    // list; nothing after it is read, so an empty last line is no error.
    if (!reader.ReadField(name) || name.empty()) break;
    std::string rootField;
    if (!reader.ReadField(user.password) || !reader.ReadField(user.permissions) ||
        !reader.ReadRestOfLine(rootField)) {
      throw StartupError(where + StartupErrorWords(kInputPastEnd));
    }
    user.name = LowerCase(name);
    // Tested as written: "\" or "C:\" is an explicit choice, but nothing at
    // all would give the account the whole file system.
    if (rootField.empty()) {
      throw StartupError(where + "account " + user.name + " has an empty root directory");
    }
    user.rootDir = RemoveTrailingBackslashes(rootField);
    if (users.size() >= kMaxFtpUsers) {
      throw StartupError(where + "account " + user.name + " is above the limit of " +
                         PlainDigits(static_cast<std::int64_t>(kMaxFtpUsers)) + " accounts");
    }
    users.push_back(std::move(user));
  }
}

void ReadVirtualHosts(TextReader& reader, std::vector<VirtualHost>& vhosts, std::string_view fileName) {
  std::string raw;
  while (vhosts.size() < kMaxVirtualHosts) {
    std::size_t lineNumber = reader.LineNumber();
    if (!reader.ReadLine(raw)) break;
    std::string_view line = TrimBlanks(raw);
    if (line.empty()) continue;
    std::string_view host, docRoot;
    SplitAtFirstBlank(line, host, docRoot);
    host = host.substr(0, host.find(':'));  // a port suffix is not part of the name
    VirtualHost entry{LowerCase(host), std::string(docRoot)};
    if (entry.docRoot.empty()) {
      throw StartupError(Where(fileName, lineNumber) + "host " + entry.hostName +
                         " has no document root; it would serve the whole file system");
    }
    vhosts.push_back(std::move(entry));
  }
}

void ReadMimeTypes(TextReader& reader, std::vector<MimeEntry>& mimes, std::string_view fileName) {
  std::string extension, contentType;
  while (!reader.AtEnd()) {
    std::size_t lineNumber = reader.LineNumber();
    if (!reader.ReadField(extension)) break;  // only blanks were left
    // An empty extension stores nothing; reading goes on where it ended, so
    // an empty line is skipped and ",x" leaves "x" as the next extension.
    if (extension.empty()) continue;
    if (!reader.ReadRestOfLine(contentType)) {
      throw StartupError(Where(fileName, lineNumber) + StartupErrorWords(kInputPastEnd));
    }
    if (mimes.size() >= kMaxMimeEntries) {
      throw StartupError(Where(fileName, lineNumber) + "content type " + UpperCase(extension) + " is above the limit of " +
                         PlainDigits(static_cast<std::int64_t>(kMaxMimeEntries)) + " entries");
    }
    mimes.push_back(MimeEntry{UpperCase(extension), LowerCase(contentType)});
  }
}

void LoadSettings(Server& server) {
  TextReader reader(ReadWholeFile(server.files, kSettingsFile));
  server.config = ServerConfig{};
  ReadSettings(reader, server.config, kSettingsFile);
}

void LoadFtpUsers(Server& server) {
  TextReader reader(ReadWholeFile(server.files, kFtpUsersFile));
  server.users.clear();
  ReadFtpUsers(reader, server.users, kFtpUsersFile);
}

void LoadVirtualHosts(Server& server) {
  TextReader reader(ReadWholeFile(server.files, kVirtualHostsFile));
  server.vhosts.clear();
  ReadVirtualHosts(reader, server.vhosts, kVirtualHostsFile);
}

void LoadMimeTypes(Server& server) {
  TextReader reader(ReadWholeFile(server.files, kMimeTypesFile));
  server.mimes.clear();
  ReadMimeTypes(reader, server.mimes, kMimeTypesFile);
}

void CheckSettings(const Server& server) { CheckSettings(server.config); }

void CheckSettings(const ServerConfig& config) {
  const std::string prefix = std::string(kSettingsFile) + ": ";
  const bool http = config.lastHttpSlot >= 0;
  const bool ftp = config.lastFtpSlot >= 0;

  if (config.docroot.empty()) throw StartupError(prefix + "docroot is empty; it would serve the whole file system");
  if (config.pktlen < 1) {
    throw StartupError(prefix + "pktlen" + NumberText(config.pktlen) + " is below 1; no send would carry a byte");
  }
  if (config.tcpdrv < 0 || config.tcpdrv > 255) {
    throw StartupError(prefix + "tcpdrv" + NumberText(config.tcpdrv) + " is outside 0 to 255");
  }
  if (!config.myip.empty() && !IsCommaAddress(config.myip)) {
    throw StartupError(prefix + "myip " + ReplaceAll(config.myip, ",", ".") +
                       " is not four numbers from 0 to 255");
  }
  if (!config.bindip.empty() && !IsCommaAddress(ReplaceAll(config.bindip, ".", ","))) {
    throw StartupError(Where(kSettingsFile, config.bindipLine) + "bindip " + config.bindip +
                       " is not four numbers from 0 to 255");
  }
  if (ftp) {
    // Slot i listens for passive data connections on portdata + i.
    const std::int32_t lastPassive = std::int32_t{config.portdata} + config.lastFtpSlot;
    if (lastPassive > kHighestPort) {
      throw StartupError(prefix + "portdata" + NumberText(config.portdata) + " with" +
                         NumberText(config.lastFtpSlot + 1) + " FTP slots needs passive port" +
                         NumberText(lastPassive) + ", above " + PlainDigits(kHighestPort));
    }
    const auto inPassiveRange = [&](std::int32_t port) {
      return port >= config.portdata && port <= lastPassive;
    };
    const std::string range = " lies in the passive range portdata" + NumberText(config.portdata) + " to" +
                              NumberText(lastPassive);
    if (inPassiveRange(config.portftp)) throw StartupError(prefix + "portftp" + NumberText(config.portftp) + range);
    if (http && inPassiveRange(config.porthttp)) {
      throw StartupError(prefix + "porthttp" + NumberText(config.porthttp) + range);
    }
    if (http && config.porthttp == config.portftp) {
      throw StartupError(prefix + "porthttp and portftp are both" + NumberText(config.porthttp));
    }
  }
}

}  // namespace tarnwick
