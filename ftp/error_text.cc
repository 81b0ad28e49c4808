// The words for a failed file-system operation's code, as the FTP replies
// show them.
#include <array>
#include <string>

#include "ftp/error_text.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

struct CodeText {
  FileErrorCode code;
  std::string_view text;
};

constexpr std::array<CodeText, 12> kErrorTexts = {{
    {kDeviceIoError, "Device I/O error"},
    {kFileAlreadyExists, "File already exists"},
    {kDiskFull, "Disk full"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kRenameAcrossDisks, "Rename across disks"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
}};

}  // namespace

std::string ErrorText(FileErrorCode code) {
  for (const CodeText& entry : kErrorTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  std::string text = "Unknown problem code";
  text += NumberText(code);
  return text;
}

}  // namespace tarnwick
