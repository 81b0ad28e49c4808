// The file of a running transfer, read or appended to a block per pass.
//
// Opening the file by its path for every chunk would cost a walk of the
// path and a look at the open file each time; instead it stays open between
// chunks, and once kRecheckSeconds have passed since it was last opened the
// next Open closes it and opens its path anew. That open sees what any open
// would: a file deleted, renamed, replaced, shortened or made unreadable
// meanwhile ends the transfer within a few milliseconds of the change (the
// recheck time on the server's clock, which moves in steps of a few
// milliseconds), and a file that grew shows its new length. (When the new
// open finds the same file at the same length, the file stays as it was
// opened, with its window.)
//
// A file of kWindowMinimumBytes or more opened for reading is shown through
// a window (FileWindow) when the files have a window table: a chunk is then
// a view of the window, which the driver sends from the file without either
// side copying it. The file's length is asked again whenever a chunk
// reaches kReadAheadBytes past the last asking, so a file shortened
// meanwhile shows as a short read there, or at the next recheck.
//
// Other reads are served from blocks of kReadAheadBytes read at once (a
// read of a chunk's few kilobytes costs half again as much per byte as one
// of 64 KiB). A block is read anew whenever a chunk reaches past it, and
// dropped at every recheck, so what is sent is never older than the recheck
// time either; a file shortened meanwhile shows as a short read at the next
// block or recheck.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dos_files.h"

namespace tarnwick {

class TransferFile {
 public:
  static constexpr double kRecheckSeconds = 0.001;
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  // Smaller files are read: a window costs a mapping at every (re)open.
  static constexpr std::int64_t kWindowMinimumBytes = 64 * 1024;

  // Opens `path` for `mode`, or keeps the file open already when an earlier
  // Open of the same path and mode succeeded less than kRecheckSeconds
  // before `now` (monotonic seconds). What DosFiles::Open returns otherwise.
  FileErrorCode Open(const DosFiles& files, std::string_view path, OpenMode mode, double now);
  bool IsOpen() const { return file_.IsOpen(); }
  // The length the last open saw, or where the last append left the end.
  std::int64_t Length() const { return length_; }
  // Up to `count` bytes from byte `position` (1-based) on, fewer at the end
  // of the file; `bytes` stays valid until the next call.
  FileErrorCode Read(std::int64_t position, std::int64_t count, std::string_view& bytes);
  // Writes every byte (at the end when opened for appending).
  FileErrorCode Write(std::string_view bytes);
  // Lets the file and its read-ahead memory go; the next Open opens its
  // path anew.
  void Close();

 private:
  void Release();  // closes the file and drops the block read ahead; keeps the memory

  DosFile file_;
  FileWindow window_;
  std::int64_t windowLength_ = 0;   // the file's length when last asked
  std::int64_t askedThrough_ = 0;   // chunks ending here or before need not ask again
  std::string path_;
  OpenMode mode_ = OpenMode::kRead;
  double openedAt_ = 0;
  std::int64_t length_ = 0;
  std::string ahead_;            // the block read ahead
  std::int64_t aheadStart_ = 0;  // the position of its first byte; 0 when there is none
};

}  // namespace tarnwick
