// Host error numbers to file error codes: the codes the FTP commands report
// for delete, make and remove a directory and rename, and the nearest
// meaning for every other failure of the host's file system.
#include "host/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarnwick {
namespace {

using Op = FileOperation;

TEST(HostErrorsTest, ErrnoToFileErrorCode) {
  struct Case {
    int error;
    Op operation;
    FileErrorCode code;
  };
  const Case kCases[] = {
      {0, Op::kOpen, kFileOk},
      // A missing entry: a file to an open or a delete, a path to a walk or
      // a directory operation.
      {ENOENT, Op::kOpen, kFileNotFound},
      {ENOENT, Op::kDelete, kFileNotFound},
      {ENOENT, Op::kPath, kPathNotFound},
      {ENOENT, Op::kDirectory, kPathNotFound},
      {ENOTDIR, Op::kOpen, kPathNotFound},
      // Access refused: 75 for delete and directories, 58 for a rename,
      // permission denied elsewhere; a read-only file system alike.
      {EACCES, Op::kDelete, kPathFileAccessError},
      {EPERM, Op::kDelete, kPathFileAccessError},
      {EACCES, Op::kDirectory, kPathFileAccessError},
      {EACCES, Op::kRename, kFileAlreadyExists},
      {EACCES, Op::kOpen, kPermissionDenied},
      {EROFS, Op::kOpen, kPermissionDenied},
      {EROFS, Op::kPath, kPermissionDenied},
      {EROFS, Op::kDelete, kPathFileAccessError},
      {EROFS, Op::kDirectory, kPathFileAccessError},
      {EROFS, Op::kRename, kFileAlreadyExists},
      // An existing target, a directory that is not empty.
      {EEXIST, Op::kRename, kFileAlreadyExists},
      {ENOTEMPTY, Op::kRename, kFileAlreadyExists},
      {EEXIST, Op::kDirectory, kPathFileAccessError},
      {ENOTEMPTY, Op::kDirectory, kPathFileAccessError},
      {EXDEV, Op::kRename, kRenameAcrossDisks},
      // The device and the medium.
      {ENOSPC, Op::kOpen, kDiskFull},
      {EDQUOT, Op::kOpen, kDiskFull},
      {EFBIG, Op::kOpen, kDiskFull},
      {EMFILE, Op::kOpen, kTooManyFiles},
      {ENFILE, Op::kDirectory, kTooManyFiles},
      {EIO, Op::kOpen, kDeviceIoError},
      {EIO, Op::kDelete, kDeviceIoError},
      {ENAMETOOLONG, Op::kOpen, kBadFileName},
      {ENXIO, Op::kFileIo, kDeviceUnavailable},
      {ENODEV, Op::kFileIo, kDeviceUnavailable},
      {ENOMEDIUM, Op::kOpen, kDiskNotReady},
      {EMEDIUMTYPE, Op::kOpen, kDiskMediaError},
      {EISDIR, Op::kOpen, kPathFileAccessError},
      // An open that creates its file finds no directory on the way; a
      // device or socket where a file was to be opened is no file to open.
      {ENOENT, Op::kCreate, kPathNotFound},
      {ENOENT, Op::kFileIo, kFileNotFound},
      {EACCES, Op::kCreate, kPermissionDenied},
      {ENXIO, Op::kOpen, kPathFileAccessError},
      {ENODEV, Op::kOpen, kPathFileAccessError},
      {ENXIO, Op::kCreate, kPathFileAccessError},
      {EAGAIN, Op::kCreate, kPathFileAccessError},
      // Anything unforeseen: a device error, or a path error for a directory.
      {EOVERFLOW, Op::kOpen, kDeviceIoError},
      {EOVERFLOW, Op::kDirectory, kPathNotFound},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FileErrorFromErrno(c.error, c.operation), c.code)
        << "errno " << c.error << " operation " << static_cast<int>(c.operation);
  }
}

}  // namespace
}  // namespace tarnwick
