// Reading the settings and tables at start-up. Each loader creates its file
// empty when it is missing. A file that cannot be read, a numeric value that
// overflows, a table over its limit, an account record cut short, or a
// setting that cannot work stops start-up with a StartupError naming the
// file, the line and the reason.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace tarnwick {

struct Server;
class DosFiles;
class TextReader;

constexpr std::string_view kSettingsFile = "TARNWICK.INI";
constexpr std::string_view kFtpUsersFile = "ftpusers.ini";
constexpr std::string_view kVirtualHostsFile = "vhosts.ini";
constexpr std::string_view kMimeTypesFile = "MIMES.INI";
constexpr std::string_view kWelcomeFile = "MESSAGE.FTP";

class StartupError : public std::runtime_error {
 public:
  explicit StartupError(const std::string& what) : std::runtime_error(what) {}
};

// Creates an empty file of that name when none exists; StartupError when it
// can neither be found nor created.
void EnsureFileExists(DosFiles& files, std::string_view name);

void LoadSettings(Server& server);   // TARNWICK.INI
void LoadFtpUsers(Server& server);   // ftpusers.ini
void LoadVirtualHosts(Server& server);  // vhosts.ini
void LoadMimeTypes(Server& server);  // MIMES.INI
// The checks on settings that cannot work (overlapping ports, passive ports
// past 32767, pktlen below 1, tcpdrv outside 0 to 255, a bad myip or bindip, an empty
// docroot); StartupError naming the setting.
void CheckSettings(const Server& server);
void CheckSettings(const ServerConfig& config);

// The parsers behind the loaders, over the text of a file; `fileName` only
// names the file in messages. ReadSettings applies the lines of the file to
// `config` (the caller sets the defaults); the others append to their table.
// StartupError for an overflowing number, maxhttp or maxftp above 8 slots,
// an empty docroot, an account record cut short ("Input past end of file"),
// an account with an empty root field, more than 10 accounts, a virtual host
// without a document root, more than 100 content types.
void ReadSettings(TextReader& reader, ServerConfig& config, std::string_view fileName);
void ReadFtpUsers(TextReader& reader, std::vector<FtpUser>& users, std::string_view fileName);
void ReadVirtualHosts(TextReader& reader, std::vector<VirtualHost>& vhosts, std::string_view fileName);
void ReadMimeTypes(TextReader& reader, std::vector<MimeEntry>& mimes, std::string_view fileName);

}  // namespace tarnwick
