// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/startup.h"
namespace tarnwick {
void StartServer(Server&, EmulatedTcpDriver&, Machine&) {}
bool RunOnePass(Server&) { return false; }
void RunPollingLoop(Server&, EmulatedTcpDriver&) {}
void ShutdownServer(Server&) {}
}  // namespace tarnwick
