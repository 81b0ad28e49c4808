// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/log.h"
namespace tarnwick {
void LogMessage(Server&, std::string_view) {}
int OpenLogFile(Server&) { return 0; }
void CloseLogFile(Server&) {}
}  // namespace tarnwick
