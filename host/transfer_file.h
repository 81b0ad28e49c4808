// The file of a running transfer, read or appended to one chunk per pass.
//
// Opening the file by its path for every chunk would cost a walk of the
// path and a look at the open file each time; instead it stays open between
// chunks, and once kRecheckSeconds have passed since it was last opened the
// next Open closes it and opens its path anew. That open sees what any open
// would: a file deleted, renamed, replaced, shortened or made unreadable
// meanwhile ends the transfer within a few milliseconds of the change (the
// recheck time on the server's clock, which moves in steps of a few
// milliseconds), and a file that grew shows its new length. A shortened
// file is seen at once in any case, as a short read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_files.h"

namespace tarnwick {

class TransferFile {
 public:
  static constexpr double kRecheckSeconds = 0.001;

  // Opens `path` for `mode`, or keeps the file open already when an earlier
  // Open of the same path and mode succeeded less than kRecheckSeconds
  // before `now` (monotonic seconds). What DosFiles::Open returns otherwise.
  FileErrorCode Open(const DosFiles& files, std::string_view path, OpenMode mode, double now);
  bool IsOpen() const { return file_.IsOpen(); }
  // The length the last open saw, or where the last append left the end.
  std::int64_t Length() const { return length_; }
  // Reads up to `count` bytes from byte `position` (1-based) on.
  FileErrorCode Read(std::int64_t position, std::int64_t count, std::string& bytes);
  // Writes every byte (at the end when opened for appending).
  FileErrorCode Write(std::string_view bytes);
  // Lets the file go; the next Open opens its path anew.
  void Close();

 private:
  DosFile file_;
  std::string path_;
  OpenMode mode_ = OpenMode::kRead;
  double openedAt_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace tarnwick
