// Reading the settings and tables at start-up. Each loader creates its file
// empty when it is missing. A file that cannot be read, a numeric value that
// overflows, a table over its limit, an account record cut short, or a
// setting that cannot work stops start-up with a StartupError naming the
// file, the line and the reason.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

struct Server;
class DosFiles;
class TextReader;
struct ServerConfig;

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
// past 32767, pktlen below 1, tcpdrv outside 0 to 255, a bad myip, an empty
// docroot); StartupError naming the setting.
void CheckSettings(const Server& server);

}  // namespace tarnwick
