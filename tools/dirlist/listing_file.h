// The listing file that the server reads back for LIST: three header
// lines, one line per entry with fixed columns (1-based): month 6-7, day
// 9-10, time hh:mm 15-19, the DOS name 24-35 padded with blanks, "[DIR]" or
// the file's size from column 36, and a closing "</pre></html>" line. Lines
// end with CR LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/dos_files.h"

namespace tarnwick {

// One entry line, without its line end.
std::string ListingLine(const DirectoryEntry& entry);
// The whole file for `pattern` and its entries (already sorted).
std::string ListingFile(std::string_view pattern, const std::vector<DirectoryEntry>& entries);

}  // namespace tarnwick
