// PLACEHOLDER: replaced by the real implementation of this module.
#include "ftp/run_ftp_command.h"
namespace tarnwick {
void RunFtpCommand(Server&, int, const FtpCommand&) {}
FtpPath ResolveFtpPath(const FtpSlot&, std::string_view) { return {}; }
void ChangeDirectory(Server&, int, const FtpCommand&) {}
bool DirectoryExists(Server&, std::string_view) { return false; }
std::string ErrorText(FileErrorCode) { return {}; }
}  // namespace tarnwick
