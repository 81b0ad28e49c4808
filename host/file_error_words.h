// The words for the file error codes: the one table behind every message
// that tells the operator or a client why a file operation failed. Each
// place that shows them decides which codes it names and what it shows for
// the rest.
#pragma once

#include <string>
#include <string_view>

#include "host/dos_files.h"

namespace tarnwick {

// The words for `code` as they begin a message ("Path/File access error",
// "Device I/O error"); empty for kFileOk and for a number that is no file
// error code.
std::string_view FileErrorWords(FileErrorCode code);

// The same words inside a sentence: in lower case, except an abbreviation
// written in capitals ("path/file access error", "device I/O error"); empty
// where FileErrorWords is.
std::string FileErrorPhrase(FileErrorCode code);

}  // namespace tarnwick
