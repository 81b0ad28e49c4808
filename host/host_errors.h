// The one place where host errors (errno) become file error codes. The same
// errno can mean different things to different operations: a missing entry
// is "file not found" to an open but "path not found" to a directory
// operation, and an access refusal is "path/file access error" to delete,
// make and remove a directory but "file already exists" to a rename, and
// a device in place of a file is "path/file access error" to an open.
#pragma once

#include <string>

#include "host/dos_files.h"

namespace tarnwick {

enum class FileOperation {
  kOpen,       // opening a file that must exist
  kCreate,     // opening a file that is created when missing
  kFileIo,     // reads, writes and lengths of an open file, and writing a new one
  kPath,       // walking the directories of a path
  kDelete,     // deleting a file
  kRename,     // renaming a file or directory
  kDirectory,  // making or removing a directory
};

FileErrorCode FileErrorFromErrno(int error, FileOperation operation);

// Text of a host error number, in lower case ("address already in use").
std::string HostErrorText(int errorNumber);

}  // namespace tarnwick
