// PLACEHOLDER: replaced by the real implementation of this module.
#include "ftp/ftp_data.h"
namespace tarnwick {
std::string BuildTransferPath(const FtpSlot&, std::string_view) { return {}; }
void FtpPort(Server&, int, const FtpCommand&) {}
void FtpPasv(Server&, int, const FtpCommand&) {}
void FtpRetrieve(Server&, int, const FtpCommand&) {}
void FtpStore(Server&, int, const FtpCommand&) {}
void FtpWaitStep(Server&, int, const FtpCommand&) {}
void FtpSendStep(Server&, int, const FtpCommand&) {}
void FtpReceiveStep(Server&, int, const FtpCommand&) {}
void FtpFinishForQuit(Server&, int) {}
}  // namespace tarnwick
