// The one place where host errors (errno) become file error codes. The same
// errno can mean different things to different operations: a missing entry
// is "file not found" to an open but "path not found" to a directory
// operation, and an access refusal is "path/file access error" to delete,
// make and remove a directory but "file already exists" to a rename.
#pragma once

#include <string>

#include "host/dos_files.h"

namespace tarnwick {

enum class FileOperation {
  kOpen,       // opening a file; also reads, writes and lengths
  kPath,       // walking the directories of a path
  kDelete,     // deleting a file
  kRename,     // renaming a file or directory
  kDirectory,  // making or removing a directory
};

FileErrorCode FileErrorFromErrno(int error, FileOperation operation);

// Text of a host error number, in lower case ("address already in use").
std::string HostErrorText(int errorNumber);

}  // namespace tarnwick
