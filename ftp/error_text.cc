// The words for a failed file-system operation's code, as the FTP replies
// show them.
#include <algorithm>
#include <array>
#include <string>

#include "ftp/error_text.h"
#include "host/file_error_words.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

// The codes a reply names in words. A missing file (53) is not among them:
// the client is told of an unknown problem with that number.
constexpr std::array<FileErrorCode, 12> kNamedCodes = {
    kDeviceIoError,    kFileAlreadyExists, kDiskFull,       kBadFileName,       kTooManyFiles,        kDeviceUnavailable,
    kPermissionDenied, kDiskNotReady,      kDiskMediaError, kRenameAcrossDisks, kPathFileAccessError, kPathNotFound,
};

}  // namespace

std::string ErrorText(FileErrorCode code) {
  if (std::ranges::find(kNamedCodes, code) != kNamedCodes.end()) return std::string(FileErrorWords(code));
  std::string text = "Unknown problem code";
  text += NumberText(code);
  return text;
}

}  // namespace tarnwick
