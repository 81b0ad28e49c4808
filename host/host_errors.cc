#include "host/host_errors.h"

#include <cerrno>
#include <cstring>

#include "host/ascii_text.h"

namespace tarnwick {

FileErrorCode FileErrorFromErrno(int error, FileOperation operation) {
  const bool directory = operation == FileOperation::kDirectory;
  const bool rename = operation == FileOperation::kRename;
  const bool opening = operation == FileOperation::kOpen || operation == FileOperation::kCreate;
  switch (error) {
    case 0:
      return kFileOk;
    case ENOENT:
      // To an open that creates, the file itself cannot be missing: a
      // directory on the way is.
      if (operation == FileOperation::kPath || directory || operation == FileOperation::kCreate) return kPathNotFound;
      return kFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return rename ? kFileAlreadyExists : directory ? kPathFileAccessError : kFileAlreadyExists;
    case EACCES:
    case EPERM:
      if (rename) return kFileAlreadyExists;
      if (directory || operation == FileOperation::kDelete) return kPathFileAccessError;
      return kPermissionDenied;
    case EROFS:
      if (rename) return kFileAlreadyExists;
      if (directory || operation == FileOperation::kDelete) return kPathFileAccessError;
      return kPermissionDenied;
    case EISDIR:
      return rename ? kFileAlreadyExists : kPathFileAccessError;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return kPathFileAccessError;
    case EXDEV:
      return kRenameAcrossDisks;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENAMETOOLONG:
    case EILSEQ:
      return kBadFileName;
    case EINVAL:
      // A rename into itself, removing ".": the request cannot be done there.
      return (rename || directory) ? kPathFileAccessError : kBadFileName;
    case ENXIO:
    case ENODEV:
      // A pipe without a reader, a socket or a device without its driver
      // where a file was to be opened: nothing there opens as a file.
      return opening ? kPathFileAccessError : kDeviceUnavailable;
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
      return kDiskNotReady;
    case EMEDIUMTYPE:
    case EBADMSG:
    case EUCLEAN:
      return kDiskMediaError;
    case EIO:
    case ENOMEM:
      return kDeviceIoError;
    default:
      return directory ? kPathNotFound : kDeviceIoError;
  }
}

std::string HostErrorText(int errorNumber) {
  return LowerCase(std::strerror(errorNumber));
}

}  // namespace tarnwick
