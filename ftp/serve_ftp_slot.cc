// PLACEHOLDER: replaced by the real implementation of this module.
#include "ftp/serve_ftp_slot.h"
namespace tarnwick {
void ServeFtpSlot(Server&, int) {}
void SendGreeting(Server&, int) {}
void CheckLogin(Server&, int, const FtpCommand&) {}
void RecycleFtpSlot(Server&, int) {}
FtpCommand TakeFtpCommand(Server&, int) { return {}; }
}  // namespace tarnwick
