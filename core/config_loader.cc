// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/config_loader.h"
namespace tarnwick {
void EnsureFileExists(DosFiles&, std::string_view) {}
void LoadSettings(Server&) {}
void LoadFtpUsers(Server&) {}
void LoadVirtualHosts(Server&) {}
void LoadMimeTypes(Server&) {}
void CheckSettings(const Server&) {}
}  // namespace tarnwick
