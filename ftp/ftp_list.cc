// PLACEHOLDER: replaced by the real implementation of this module.
#include "ftp/ftp_data.h"
namespace tarnwick {
void FtpList(Server&, int, const FtpCommand&) {}
}  // namespace tarnwick
