// DOS file services on the host's file system. DOS paths come in ("\" and
// "/" both separate; a drive letter at the very start of a path maps to the
// host directory named by TARNWICK_DRIVE_<letter>, "/" by default; relative
// paths are relative to the working directory); names match without regard
// to case (an exact match first) or by their VFAT-style 8.3 alias; new
// entries are created with the name as written. Every operation returns a
// FileErrorCode (0 on success), never throws, and leaves no descriptor open
// except in a DosFile it hands back. Lengths and positions are 64-bit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_window.h"
#include "host/machine.h"
#include "host/unique_fd.h"

struct stat;  // the host's description of an open file (DosFiles::Hand)

namespace tarnwick {

using FileErrorCode = int;
constexpr FileErrorCode kFileOk = 0;
constexpr FileErrorCode kBadFileNumber = 52;     // the DosFile is not open
constexpr FileErrorCode kFileNotFound = 53;
constexpr FileErrorCode kDeviceIoError = 57;
constexpr FileErrorCode kFileAlreadyExists = 58;
constexpr FileErrorCode kDiskFull = 61;
constexpr FileErrorCode kInputPastEnd = 62;
constexpr FileErrorCode kBadRecordNumber = 63;   // a position before byte 1
constexpr FileErrorCode kBadFileName = 64;
constexpr FileErrorCode kTooManyFiles = 67;
constexpr FileErrorCode kDeviceUnavailable = 68;
constexpr FileErrorCode kPermissionDenied = 70;
constexpr FileErrorCode kDiskNotReady = 71;
constexpr FileErrorCode kDiskMediaError = 72;
constexpr FileErrorCode kRenameAcrossDisks = 74;
constexpr FileErrorCode kPathFileAccessError = 75;
constexpr FileErrorCode kPathNotFound = 76;

enum class OpenMode {
  kRead,       // read only; never creates
  kAppend,     // write at the end; created when missing
  kWriteEmpty, // write from empty; created or truncated
  kReadWrite,  // unformatted read and write; created when missing
};

// An open file. Closed by Close or on destruction; move-only. A small file
// opened for reading may be held as its whole content instead of a
// descriptor (see SmallFileCache): it reads and answers just the same, as
// the file was when it was opened.
class DosFile {
 public:
  bool IsOpen() const { return file_.valid() || content_ != nullptr; }
  // Length in bytes; 0 when not open. Until the first read, write or seek it
  // is the length the open saw; after an append, where the append left the
  // end.
  std::int64_t Length() const;
  // The file's length as the host sees it now, whatever the open saw; -1
  // when not open or the host cannot tell.
  std::int64_t CurrentLength() const;
  // The file's last modification, in whole seconds since 1970-01-01 00:00:00
  // UTC: until the first read, write or seek, the one the open saw. 52 when
  // not open.
  FileErrorCode ModificationTime(std::int64_t& seconds) const;
  // Places the next read or write at byte `position` (1-based; 63 below 1).
  // A position past the end is allowed; a write there fills the gap with 0.
  FileErrorCode Seek(std::int64_t position);
  // Bytes before the current position.
  std::int64_t BytesBefore() const { return offset_; }
  // Reads up to `count` bytes from the current position into `bytes`
  // (fewer at the end of the file, none past it; still 0) and moves past them.
  FileErrorCode Read(std::int64_t count, std::string& bytes);
  // Writes every byte at the current position (at the end in append mode).
  FileErrorCode Write(std::string_view bytes);
  // Reads the whole file from its start; the position does not move.
  FileErrorCode ReadAll(std::string& bytes);
  // Cuts the file to its first `length` bytes (a longer length fills the
  // gap with 0); the position does not move.
  FileErrorCode SetLength(std::int64_t length);
  // Closes the file.
  void Close();
  // Whether `other` is open on the same file as this one (the same file on
  // the same device, as their opens saw them).
  bool SameFileAs(const DosFile& other) const {
    return IsOpen() && other.IsOpen() && device_ == other.device_ && inode_ == other.inode_;
  }
  // Maps the file's first `length` bytes as a window known to `memory`
  // (see FileWindow); false when not open or the host cannot map it.
  bool OpenWindow(FarMemory& memory, std::int64_t length, FileWindow& window) const;

 private:
  friend class DosFiles;
  UniqueFd file_;
  std::shared_ptr<const std::string> content_;  // the whole file, in place of file_
  std::int64_t offset_ = 0;
  bool append_ = false;
  // The length the open saw or the last append left, until the next read,
  // write or seek; -1 when Length must ask the file.
  std::int64_t openLength_ = -1;
  // The modification time the open saw, while openLength_ holds and no
  // write has stamped the file since; -1 when ModificationTime must ask.
  std::int64_t openModified_ = -1;
  std::uint64_t device_ = 0, inode_ = 0;  // which file the open found
};

// One entry of a directory listing.
struct DirectoryEntry {
  std::string hostName;  // the name on the host
  std::string dosName;   // the name when valid 8.3, else its alias
  bool isDirectory = false;
  std::int64_t size = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;  // local modification time
  std::string utcModified;  // the modification time in UTC, YYYYMMDDHHMMSS
};

class DirectoryCache;
class SmallFileCache;

class DosFiles {
 public:
  // Drive letters from the environment (TARNWICK_DRIVE_C ...).
  DosFiles();
  // Drive letters from a table (upper-case letter to host directory); the
  // letters it does not name map to "/".
  explicit DosFiles(std::map<char, std::string> drives);

  // Opens a regular file (closing what `file` held). kRead never creates
  // (53 when missing); the others create the last component with its name as
  // written. A directory, a named pipe, a device: 75, without blocking.
  // 76 when a directory on the way is missing.
  FileErrorCode Open(std::string_view path, OpenMode mode, DosFile& file) const;
  // The far-memory table that windows on open files are made known to
  // (DosFile::OpenWindow); none until set, and then files are only read.
  void SetWindowTable(FarMemory& memory) { windowTable_ = &memory; }
  // The wall clock that decides whether a file has settled since its last
  // change (SmallFileCache): seconds since 1970, as file times count.
  // Tests move it on instead of waiting.
  void SetWallClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }
  FarMemory* windowTable() const { return windowTable_; }
  // The DOS name (8.3 as written, or the alias) of the first ordinary file,
  // in DOS-name order, matching `pattern` (DOS wildcards * and ? in the last
  // component, matched against the host name and the alias), or empty.
  // Directories, hidden files (leading dot) and anything not a regular file
  // never match. A pattern ending in a separator means that directory's *.*.
  std::string FindFirstFile(std::string_view pattern) const;
  // FindFirstFile, and when it finds a file, Open for reading of the same
  // `pattern`: `found` tells whether the search found one, and the result
  // is the open's (53 when nothing was found). A file named as it exists
  // costs one look at its path for both.
  FileErrorCode OpenFoundFile(std::string_view pattern, DosFile& file, bool& found) const;
  // Deletes every ordinary file matching `pattern` (a name without wildcards
  // deletes the one file it resolves to). 53 when nothing matches or the
  // directory is missing; 75 when a file refuses; hidden files never match.
  FileErrorCode DeleteFiles(std::string_view pattern) const;
  // Renames a file or directory; refused (58) when `to` exists. 53 when
  // `from` is missing, 76 when a directory of either path is, 74 across
  // file systems. A change of case only of the same entry is allowed.
  FileErrorCode Rename(std::string_view from, std::string_view to) const;
  // 75 when the entry exists already or access is refused; 76 for a
  // missing parent and other failures.
  FileErrorCode MakeDirectory(std::string_view path) const;
  // 75 when the directory is not empty or access is refused; 76 when it is
  // missing or not a directory.
  FileErrorCode RemoveDirectory(std::string_view path) const;
  // Whether `path` names an existing directory.
  bool DirectoryExists(std::string_view path) const;
  // The entries (files and directories; not "." or "..", not hidden ones)
  // of the directory of `pattern` that match its last component, sorted
  // by DOS name. A directory that does not exist gives no entries (and 76).
  // A pattern ending in a separator means that directory's *.*.
  FileErrorCode ListDirectory(std::string_view pattern, std::vector<DirectoryEntry>& entries) const;
  // The entry that `path` names (no wildcards), a file or a directory, the
  // root of a drive included; `dosName` is the last component as resolved.
  // 53 when it is missing, hidden or neither a file nor a directory; 76
  // when a directory on the way is missing.
  FileErrorCode DescribeEntry(std::string_view path, DirectoryEntry& entry) const;
  // Writes `bytes` as the whole content of the file `path` names (created
  // with its name as written when missing): into a hidden temporary file
  // beside it first, then renamed over it, so a reader never sees a partial
  // file and a failure leaves none behind.
  FileErrorCode ReplaceFile(std::string_view path, std::string_view bytes) const;
  // The host path that a DOS path names (the last component as written when
  // it does not exist yet).
  FileErrorCode ResolvePath(std::string_view path, std::string& hostPath) const;

 private:
  // Hands `descriptor` to `file`: appending or not, the offset of its next
  // read or write, the length the open saw.
  // `info` is what the open saw of the file.
  void Hand(DosFile& file, UniqueFd descriptor, bool append, std::int64_t offset, std::int64_t length,
            const struct stat& info) const;
  // Hands `file` the content kept of `hostPath` when `info` (a look at the
  // path just now) shows the same file unchanged; false when none is.
  bool HandKept(DosFile& file, const std::string& hostPath, const struct stat& info) const;
  // Hands `file` what `descriptor` (opened for reading on `hostPath`, as
  // `info` describes) holds: the content kept of it when unchanged; the
  // whole content, read now and kept, when the small-file cache keeps such
  // a file; the descriptor otherwise.
  void HandForReading(DosFile& file, const std::string& hostPath, UniqueFd descriptor,
                      const struct stat& info) const;

  std::map<char, std::string> drives_;
  // Names and aliases of recently read directories, so that a listing
  // followed by one open per entry does not read the directory every time.
  std::shared_ptr<DirectoryCache> cache_;
  // Small files read lately, served again while unchanged.
  std::shared_ptr<SmallFileCache> smallFiles_;
  std::function<std::int64_t()> wallClock_;  // seconds since 1970, as file times count
  FarMemory* windowTable_ = nullptr;
};

}  // namespace tarnwick
