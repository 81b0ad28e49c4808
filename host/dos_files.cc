#include "host/dos_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/clock.h"
#include "host/dos_names.h"
#include "host/dos_path.h"
#include "host/dos_wildcard.h"
#include "host/host_errors.h"
#include "host/small_file_cache.h"
#include "host/unique_fd.h"

namespace tarnwick {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

FileErrorCode IoError(int error) { return FileErrorFromErrno(error, FileOperation::kFileIo); }

std::int64_t WallClockSeconds() { return static_cast<std::int64_t>(::time(nullptr)); }

// O_NONBLOCK keeps a pipe or device from stopping the server; it stays
// set, which changes nothing for a regular file.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kReadFlags = kOpenFlags | O_RDONLY;

// A pattern that names one file by a name without wildcards (not a
// directory's *.*, and not a name ending in a dot, which the walk trims).
bool NamesOneFile(const DosPath& parsed) {
  return !parsed.components.empty() && !parsed.trailingSeparator && !HasWildcards(parsed.components.back()) &&
         parsed.components.back().back() != '.';
}

// One file named by a valid 8.3 name: if it exists as written, the walk
// finds that very entry first.
bool NamesOneShortName(const DosPath& parsed) {
  return NamesOneFile(parsed) && IsValidDosName(parsed.components.back());
}

// Opens `hostPath` with `flags` when it is a regular file: the descriptor
// (and what it is in `info`); none when it cannot be opened, or when it is
// something else (then `notRegular` is set).
UniqueFd OpenRegular(const std::string& hostPath, int flags, struct stat& info, bool& notRegular) {
  notRegular = false;
  int descriptor;
  do {
    descriptor = open(hostPath.c_str(), flags);
  } while (descriptor < 0 && errno == EINTR);
  UniqueFd opened(descriptor);
  if (opened.valid() && (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
    notRegular = true;
    opened.reset();
  }
  return opened;
}

// Parses `path` and walks it to the entry it names, as the operations on one
// named entry (make or remove a directory, replace a file) need: a drive's
// root names no entry of its own (it exists, and cannot be made, removed or
// replaced), so a path without components is a path/file access error.
FileErrorCode ResolveEntryPath(std::string_view path, const std::map<char, std::string>& drives,
                               DirectoryCache& cache, DosPath& parsed, ResolvedPath& resolved) {
  FileErrorCode code = ParseDosPath(path, drives, parsed);
  if (code != kFileOk) return code;
  if (parsed.components.empty()) return kPathFileAccessError;
  return ResolveDosPath(cache, parsed, resolved);
}

}  // namespace

// --- DosFile ---------------------------------------------------------------

std::int64_t DosFile::Length() const {
  if (content_) return static_cast<std::int64_t>(content_->size());
  if (!file_.valid()) return 0;
  // The length the open saw (it looked at the file just now), or where the
  // last append left the end, until the file is read, written or moved in.
  if (openLength_ >= 0) return openLength_;
  return std::max<std::int64_t>(CurrentLength(), 0);
}

std::int64_t DosFile::CurrentLength() const {
  // Content held whole was checked against the file by the open.
  if (content_) return static_cast<std::int64_t>(content_->size());
  struct stat info;
  if (!file_.valid() || fstat(file_.get(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool DosFile::OpenWindow(FarMemory& memory, std::int64_t length, FileWindow& window) const {
  return file_.valid() && window.Open(memory, file_.get(), length);
}

FileErrorCode DosFile::SetLength(std::int64_t length) {
  if (content_) return IoError(EBADF);  // open for reading, as a descriptor would say
  if (!file_.valid()) return kBadFileNumber;
  if (length < 0) return kBadRecordNumber;
  openLength_ = -1;
  if (ftruncate(file_.get(), static_cast<off_t>(length)) != 0) return IoError(errno);
  return kFileOk;
}

FileErrorCode DosFile::ModificationTime(std::int64_t& seconds) const {
  seconds = 0;
  if (!IsOpen()) return kBadFileNumber;
  // As with the length: what the open saw, until the file is read, written
  // or moved in (content held whole is what the open saw, all along).
  if ((openLength_ >= 0 || content_) && openModified_ >= 0) {
    seconds = openModified_;
    return kFileOk;
  }
  struct stat info;
  if (fstat(file_.get(), &info) != 0) return IoError(errno);
  seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  return kFileOk;
}

FileErrorCode DosFile::Seek(std::int64_t position) {
  if (!IsOpen()) return kBadFileNumber;
  openLength_ = -1;
  if (position < 1) return kBadRecordNumber;
  // Reads and writes go to offset_ with pread and pwrite, so placing them
  // costs no call.
  offset_ = position - 1;
  return kFileOk;
}

FileErrorCode DosFile::Read(std::int64_t count, std::string& bytes) {
  if (!IsOpen()) {
    bytes.clear();
    return kBadFileNumber;
  }
  openLength_ = -1;
  if (count <= 0) {
    bytes.clear();
    return kFileOk;
  }
  if (content_) {
    const auto size = static_cast<std::int64_t>(content_->size());
    const std::int64_t from = std::min(offset_, size);
    const std::int64_t taken = std::min(count, size - from);
    bytes.assign(*content_, static_cast<std::size_t>(from), static_cast<std::size_t>(taken));
    offset_ += taken;
    return kFileOk;
  }
  // The buffer grows with what arrives, so a huge count on a small file
  // costs nothing; room it already has is read into as it is (a buffer
  // used for every chunk of a transfer is not cleared and filled anew).
  std::size_t wanted = static_cast<std::size_t>(count);
  std::size_t filled = 0;
  FileErrorCode code = kFileOk;
  while (filled < wanted) {
    std::size_t block = std::min(kReadBlock, wanted - filled);
    if (bytes.size() < filled + block) bytes.resize(filled + block);
    ssize_t got = pread(file_.get(), bytes.data() + filled, block, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) code = IoError(errno);
      break;
    }
    filled += static_cast<std::size_t>(got);
    offset_ += got;
  }
  bytes.resize(filled);
  return code;
}

FileErrorCode DosFile::Write(std::string_view bytes) {
  if (content_) return IoError(EBADF);  // open for reading, as a descriptor would say
  openModified_ = -1;  // a write stamps the file anew
  if (!file_.valid()) return kBadFileNumber;
  openLength_ = -1;
  std::size_t done = 0;
  FileErrorCode code = kFileOk;
  while (done < bytes.size()) {
    // Appends go to the end whatever the offset; other writes to offset_.
    ssize_t wrote = append_ ? write(file_.get(), bytes.data() + done, bytes.size() - done)
                            : pwrite(file_.get(), bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset_ + static_cast<std::int64_t>(done)));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      code = IoError(errno);
      break;
    }
    if (wrote == 0) {
      code = kDiskFull;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (append_) {
    off_t end = lseek(file_.get(), 0, SEEK_CUR);
    if (end >= 0) offset_ = static_cast<std::int64_t>(end);
    if (end >= 0 && code == kFileOk) openLength_ = offset_;
  } else {
    offset_ += static_cast<std::int64_t>(done);
  }
  return code;
}

FileErrorCode DosFile::ReadAll(std::string& bytes) {
  bytes.clear();
  if (content_) {
    bytes = *content_;
    return kFileOk;
  }
  if (!file_.valid()) return kBadFileNumber;
  openLength_ = -1;
  off_t position = 0;
  for (;;) {
    std::size_t before = bytes.size();
    bytes.resize(before + kReadBlock);
    ssize_t got = pread(file_.get(), bytes.data() + before, kReadBlock, position);
    if (got < 0 && errno == EINTR) {
      bytes.resize(before);
      continue;
    }
    if (got <= 0) {
      int error = got < 0 ? errno : 0;
      bytes.resize(before);
      return got < 0 ? IoError(error) : kFileOk;
    }
    bytes.resize(before + static_cast<std::size_t>(got));
    position += got;
  }
}

void DosFile::Close() {
  file_.reset();
  content_.reset();
  offset_ = 0;
  append_ = false;
  openLength_ = -1;
}

// --- DosFiles --------------------------------------------------------------

DosFiles::DosFiles()
    : cache_(std::make_shared<DirectoryCache>()), smallFiles_(std::make_shared<SmallFileCache>()),
      wallClock_(WallClockSeconds) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("TARNWICK_DRIVE_") + letter;
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') drives_[letter] = value;
  }
}

DosFiles::DosFiles(std::map<char, std::string> drives)
    : drives_(std::move(drives)),
      cache_(std::make_shared<DirectoryCache>()),
      smallFiles_(std::make_shared<SmallFileCache>()),
      wallClock_(WallClockSeconds) {}

void DosFiles::Hand(DosFile& file, UniqueFd descriptor, bool append, std::int64_t offset, std::int64_t length,
                    const struct stat& info) const {
  file.file_ = std::move(descriptor);
  file.append_ = append;
  file.offset_ = offset;
  file.openLength_ = length;
  file.openModified_ = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  file.device_ = static_cast<std::uint64_t>(info.st_dev);
  file.inode_ = static_cast<std::uint64_t>(info.st_ino);
}

bool DosFiles::HandKept(DosFile& file, const std::string& hostPath, const struct stat& info) const {
  std::shared_ptr<const std::string> content = smallFiles_->Find(hostPath, info);
  if (!content) return false;
  Hand(file, UniqueFd(), false, 0, static_cast<std::int64_t>(info.st_size), info);
  file.content_ = std::move(content);
  return true;
}

void DosFiles::HandForReading(DosFile& file, const std::string& hostPath, UniqueFd descriptor,
                              const struct stat& info) const {
  // Kept already, unchanged: the content serves, and the descriptor goes.
  if (HandKept(file, hostPath, info)) return;
  const auto size = static_cast<std::int64_t>(info.st_size);
  if (SmallFileCache::Keeps(info, wallClock_())) {
    // Read whole now, kept for the next opens, and held as content: the
    // descriptor goes at once.
    Hand(file, std::move(descriptor), false, 0, size, info);
    auto content = std::make_shared<std::string>();
    if (file.ReadAll(*content) == kFileOk && static_cast<std::int64_t>(content->size()) == size) {
      smallFiles_->Keep(hostPath, info, wallClock_(), content);
      file.Close();
      Hand(file, UniqueFd(), false, 0, size, info);
      file.content_ = std::move(content);
    }
    return;
  }
  Hand(file, std::move(descriptor), false, 0, size, info);
}

FileErrorCode DosFiles::OpenFoundFile(std::string_view pattern, DosFile& file, bool& found) const {
  file.Close();
  found = false;
  DosPath parsed;
  if (ParseDosPath(pattern, drives_, parsed) != kFileOk) return kFileNotFound;
  if (NamesOneShortName(parsed)) {
    // A regular file at the path as written is both what the search finds
    // first and what the open opens first: one look at the path does for
    // both.
    const std::string direct = DirectHostPath(parsed);
    struct stat info;
    if (stat(direct.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      found = true;
      if (HandKept(file, direct, info)) return kFileOk;
      bool notRegular = false;
      UniqueFd descriptor = OpenRegular(direct, kReadFlags, info, notRegular);
      if (!descriptor.valid()) return Open(pattern, OpenMode::kRead, file);  // changed meanwhile: the open's own answer
      HandForReading(file, direct, std::move(descriptor), info);
      return kFileOk;
    }
  }
  found = !FindFirstFile(pattern).empty();
  return found ? Open(pattern, OpenMode::kRead, file) : kFileNotFound;
}

FileErrorCode DosFiles::Open(std::string_view path, OpenMode mode, DosFile& file) const {
  file.Close();
  DosPath parsed;
  FileErrorCode code = ParseDosPath(path, drives_, parsed);
  if (code != kFileOk) return code;
  // A drive or directory path on its own names a directory.
  if (parsed.components.empty()) return kPathFileAccessError;
  int flags = kOpenFlags;
  if (mode == OpenMode::kRead) {
    // The path as written, in its exact case, is what the walk would find
    // first; only when it names nothing openable is the path resolved
    // component by component (which also gives the right error). The check
    // is on the descriptor itself, so nothing can be swapped in meanwhile.
    // (No look at the path comes first: a transfer opens its file anew
    // every few milliseconds, and the look would only help a small file.)
    const std::string direct = DirectHostPath(parsed);
    struct stat info;
    bool notRegular = false;
    UniqueFd descriptor = OpenRegular(direct, kReadFlags, info, notRegular);
    if (descriptor.valid()) {
      HandForReading(file, direct, std::move(descriptor), info);
      return kFileOk;
    }
    if (notRegular) return kPathFileAccessError;
  }
  ResolvedPath resolved;
  code = ResolveDosPath(*cache_, parsed, resolved);
  if (code != kFileOk) return code;
  if (!resolved.exists && mode == OpenMode::kRead) return kFileNotFound;
  if (resolved.exists) {
    // Refuse directories, pipes and devices before opening them at all:
    // opening a device may act on it.
    struct stat info;
    if (stat(resolved.hostPath.c_str(), &info) == 0) {
      if (!S_ISREG(info.st_mode)) return kPathFileAccessError;
      if (mode == OpenMode::kRead && HandKept(file, resolved.hostPath, info)) return kFileOk;
    }
  }

  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenMode::kWriteEmpty: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::kReadWrite: flags |= O_RDWR | O_CREAT; break;
  }
  int opened;
  do {
    opened = open(resolved.hostPath.c_str(), flags, 0666);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    return FileErrorFromErrno(errno, mode == OpenMode::kRead ? FileOperation::kOpen : FileOperation::kCreate);
  }
  UniqueFd descriptor(opened);
  struct stat info;
  if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) return kPathFileAccessError;
  // Truncated only now, so that nothing but a regular file is ever cut.
  if (mode == OpenMode::kWriteEmpty && info.st_size != 0 && ftruncate(opened, 0) != 0) return IoError(errno);
  const bool append = mode == OpenMode::kAppend;
  const auto size = static_cast<std::int64_t>(info.st_size);
  if (mode == OpenMode::kRead) {
    HandForReading(file, resolved.hostPath, std::move(descriptor), info);
    return kFileOk;
  }
  // A file just emptied is stamped anew by its cut: its time is asked
  // again, as after any write.
  const bool emptied = mode == OpenMode::kWriteEmpty && info.st_size != 0;
  Hand(file, std::move(descriptor), append, append ? size : 0, mode == OpenMode::kWriteEmpty ? 0 : size, info);
  if (emptied) file.openModified_ = -1;
  return kFileOk;
}

FileErrorCode DosFiles::ResolvePath(std::string_view path, std::string& hostPath) const {
  hostPath.clear();
  DosPath parsed;
  FileErrorCode code = ParseDosPath(path, drives_, parsed);
  if (code != kFileOk) return code;
  ResolvedPath resolved;
  code = ResolveDosPath(*cache_, parsed, resolved);
  if (code != kFileOk) return code;
  hostPath = resolved.hostPath;
  return kFileOk;
}

bool DosFiles::DirectoryExists(std::string_view path) const {
  std::string hostPath;
  DosPath parsed;
  if (ParseDosPath(path, drives_, parsed) != kFileOk) return false;
  ResolvedPath resolved;
  if (ResolveDosPath(*cache_, parsed, resolved) != kFileOk || !resolved.exists) return false;
  struct stat info;
  return stat(resolved.hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileErrorCode DosFiles::MakeDirectory(std::string_view path) const {
  DosPath parsed;
  ResolvedPath resolved;
  FileErrorCode code = ResolveEntryPath(path, drives_, *cache_, parsed, resolved);
  if (code != kFileOk) return code;
  if (resolved.exists) return kPathFileAccessError;
  if (mkdir(resolved.hostPath.c_str(), 0777) != 0) return FileErrorFromErrno(errno, FileOperation::kDirectory);
  return kFileOk;
}

FileErrorCode DosFiles::RemoveDirectory(std::string_view path) const {
  DosPath parsed;
  ResolvedPath resolved;
  FileErrorCode code = ResolveEntryPath(path, drives_, *cache_, parsed, resolved);
  if (code != kFileOk) return code;
  if (!resolved.exists) return kPathNotFound;
  if (rmdir(resolved.hostPath.c_str()) != 0) return FileErrorFromErrno(errno, FileOperation::kDirectory);
  return kFileOk;
}

FileErrorCode DosFiles::Rename(std::string_view from, std::string_view to) const {
  DosPath fromParsed, toParsed;
  FileErrorCode code = ParseDosPath(from, drives_, fromParsed);
  if (code != kFileOk) return code;
  code = ParseDosPath(to, drives_, toParsed);
  if (code != kFileOk) return code;
  if (fromParsed.components.empty() || toParsed.components.empty()) return kPathFileAccessError;
  ResolvedPath source, target;
  code = ResolveDosPath(*cache_, fromParsed, source);
  if (code != kFileOk) return code;
  code = ResolveDosPath(*cache_, toParsed, target);
  if (code != kFileOk) return code;
  if (!source.exists) return kFileNotFound;
  std::string targetPath = target.hostPath;
  if (target.exists) {
    // The new name finds the old entry itself (a change of case, or the
    // alias): give the entry the name as written; anything else is taken.
    if (target.hostPath != source.hostPath) return kFileAlreadyExists;
    const std::string& written = toParsed.components.back();
    if (written == source.name) return kFileOk;
    targetPath = JoinHostPath(target.directory, written);
  }
  if (renameat2(AT_FDCWD, source.hostPath.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE) == 0) {
    return kFileOk;
  }
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // A file system without no-replace renames: the check above stands.
    struct stat info;
    if (lstat(targetPath.c_str(), &info) == 0) return kFileAlreadyExists;
    if (rename(source.hostPath.c_str(), targetPath.c_str()) == 0) return kFileOk;
    error = errno;
  }
  return FileErrorFromErrno(error, FileOperation::kRename);
}

FileErrorCode DosFiles::ReplaceFile(std::string_view path, std::string_view bytes) const {
  DosPath parsed;
  ResolvedPath resolved;
  FileErrorCode code = ResolveEntryPath(path, drives_, *cache_, parsed, resolved);
  if (code != kFileOk) return code;
  struct stat info;
  if (resolved.exists && stat(resolved.hostPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return kPathFileAccessError;
  }
  // A leading dot keeps the temporary file out of every listing.
  std::string temporary = JoinHostPath(resolved.directory, "." + resolved.name.substr(0, 200) + ".XXXXXX");
  UniqueFd written(mkostemp(temporary.data(), O_CLOEXEC));
  if (!written.valid()) return IoError(errno);
  const int descriptor = written.get();
  std::size_t done = 0;
  while (done < bytes.size() && code == kFileOk) {
    ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      code = wrote < 0 ? IoError(errno) : kDiskFull;
    } else {
      done += static_cast<std::size_t>(wrote);
    }
  }
  // The new file gets the usual mode for a created file, not mkstemp's 0600.
  mode_t mask = umask(0);
  umask(mask);
  if (code == kFileOk && fchmod(descriptor, 0666 & ~mask) != 0) code = IoError(errno);
  // A failed write may show only at the close, so its result counts.
  if (close(written.release()) != 0 && code == kFileOk) code = IoError(errno);
  if (code == kFileOk && rename(temporary.c_str(), resolved.hostPath.c_str()) != 0) {
    code = IoError(errno);
  }
  if (code != kFileOk) unlink(temporary.c_str());
  return code;
}

namespace {

// YYYYMMDDHHMMSS in UTC; empty when the time cannot be shown.
std::string UtcStamp(time_t seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t days = static_cast<std::int64_t>(seconds) / kSecondsPerDay;
  std::int64_t secondsOfDay = static_cast<std::int64_t>(seconds) % kSecondsPerDay;
  if (secondsOfDay < 0) {
    secondsOfDay += kSecondsPerDay;
    --days;
  }
  CivilDate date = DateOfDay(days);
  if (date.year < 0 || date.year > 9999) return {};
  char text[32];
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", static_cast<int>(date.year), date.month, date.day,
           static_cast<int>(secondsOfDay / 3600), static_cast<int>(secondsOfDay / 60 % 60),
           static_cast<int>(secondsOfDay % 60));
  return text;
}

struct Match {
  std::string hostName;
  std::string dosName;
  struct stat info;
};

// The visible entries of the directory of `pattern` whose host name or DOS
// name matches its last component, regular files and (when asked)
// directories, sorted by DOS name. false when the directory is missing.
bool MatchEntries(DirectoryCache& cache, const DosPath& parsed, bool withDirectories, std::string& directory, std::vector<Match>& matches,
                  FileErrorCode& code) {
  matches.clear();
  std::string pattern = "*.*";
  std::size_t directoryCount = parsed.components.size();
  if (!parsed.components.empty() && !parsed.trailingSeparator) {
    pattern = parsed.components.back();
    --directoryCount;
  }
  code = ResolveDirectories(cache, parsed, directoryCount, directory);
  if (code != kFileOk) return false;
  int error = 0;
  std::shared_ptr<const DirectoryNames> read = cache.Read(directory, error);
  if (read == nullptr) {
    code = FileErrorFromErrno(error, FileOperation::kPath);
    return false;
  }
  const DirectoryNames& names = *read;
  for (std::size_t i = 0; i < names.hostNames.size(); ++i) {
    const std::string& hostName = names.hostNames[i];
    const std::string& dosName = names.dosNames[i];
    if (dosName.empty()) continue;  // hidden
    if (!MatchDosPattern(pattern, hostName) && !MatchDosPattern(pattern, dosName)) continue;
    Match match{hostName, dosName, {}};
    if (stat(JoinHostPath(directory, hostName).c_str(), &match.info) != 0) continue;
    bool wanted = S_ISREG(match.info.st_mode) || (withDirectories && S_ISDIR(match.info.st_mode));
    if (wanted) matches.push_back(std::move(match));
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    std::string upperA = DosUpper(a.dosName), upperB = DosUpper(b.dosName);
    return upperA != upperB ? upperA < upperB : a.hostName < b.hostName;
  });
  return true;
}

}  // namespace

std::string DosFiles::FindFirstFile(std::string_view pattern) const {
  DosPath parsed;
  if (ParseDosPath(pattern, drives_, parsed) != kFileOk) return {};
  // A plain 8.3 name (the usual question: does this file exist?) is looked
  // up directly instead of matched against the whole directory.
  if (NamesOneFile(parsed)) {
    // A valid 8.3 name that exists as written needs no walk: the walk
    // would find that very entry first.
    struct stat direct;
    if (NamesOneShortName(parsed) && stat(DirectHostPath(parsed).c_str(), &direct) == 0 &&
        S_ISREG(direct.st_mode)) {
      return parsed.components.back();
    }
    ResolvedPath resolved;
    if (ResolveDosPath(*cache_, parsed, resolved) != kFileOk || !resolved.exists) return {};
    if (IsValidDosName(resolved.name)) {
      struct stat info;
      bool regular = stat(resolved.hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      return regular ? resolved.name : std::string();
    }
  }
  std::string directory;
  std::vector<Match> matches;
  FileErrorCode code;
  if (!MatchEntries(*cache_, parsed, false, directory, matches, code) || matches.empty()) return {};
  return matches.front().dosName;
}

FileErrorCode DosFiles::ListDirectory(std::string_view pattern, std::vector<DirectoryEntry>& entries) const {
  entries.clear();
  DosPath parsed;
  FileErrorCode code = ParseDosPath(pattern, drives_, parsed);
  if (code != kFileOk) return code;
  std::string directory;
  std::vector<Match> matches;
  if (!MatchEntries(*cache_, parsed, true, directory, matches, code)) return code;
  for (const Match& match : matches) {
    DirectoryEntry entry;
    entry.hostName = match.hostName;
    entry.dosName = match.dosName;
    entry.isDirectory = S_ISDIR(match.info.st_mode);
    entry.size = entry.isDirectory ? 0 : static_cast<std::int64_t>(match.info.st_size);
    time_t modified = match.info.st_mtime;
    struct tm local;
    if (localtime_r(&modified, &local) != nullptr) {
      entry.year = local.tm_year + 1900;
      entry.month = local.tm_mon + 1;
      entry.day = local.tm_mday;
      entry.hour = local.tm_hour;
      entry.minute = local.tm_min;
    }
    entry.utcModified = UtcStamp(modified);
    entries.push_back(std::move(entry));
  }
  return kFileOk;
}

FileErrorCode DosFiles::DescribeEntry(std::string_view path, DirectoryEntry& entry) const {
  entry = DirectoryEntry{};
  DosPath parsed;
  FileErrorCode code = ParseDosPath(path, drives_, parsed);
  if (code != kFileOk) return code;
  ResolvedPath resolved;
  code = ResolveDosPath(*cache_, parsed, resolved);
  if (code != kFileOk) return code;
  bool named = !parsed.components.empty();
  if (!resolved.exists || (named && IsHiddenName(resolved.name))) return kFileNotFound;
  struct stat info;
  if (stat(resolved.hostPath.c_str(), &info) != 0) return kFileNotFound;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return kFileNotFound;
  entry.hostName = resolved.name;
  entry.dosName = named ? parsed.components.back() : std::string();
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.size = entry.isDirectory ? 0 : static_cast<std::int64_t>(info.st_size);
  entry.utcModified = UtcStamp(info.st_mtime);
  return kFileOk;
}

FileErrorCode DosFiles::DeleteFiles(std::string_view pattern) const {
  DosPath parsed;
  FileErrorCode code = ParseDosPath(pattern, drives_, parsed);
  if (code != kFileOk) return code;
  if (parsed.components.empty() || parsed.trailingSeparator) return kFileNotFound;
  const std::string& last = parsed.components.back();
  std::vector<std::string> targets;
  if (!HasWildcards(last)) {
    // A plain name deletes the one entry it resolves to, as an open would
    // find it, not every name that differs from it only in case.
    ResolvedPath resolved;
    code = ResolveDosPath(*cache_, parsed, resolved);
    if (code == kPathNotFound) return kFileNotFound;
    if (code != kFileOk) return code;
    struct stat info;
    if (!resolved.exists || IsHiddenName(resolved.name) || stat(resolved.hostPath.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
      return kFileNotFound;
    }
    targets.push_back(resolved.hostPath);
  } else {
    std::string directory;
    std::vector<Match> matches;
    if (!MatchEntries(*cache_, parsed, false, directory, matches, code)) {
      return code == kPathNotFound ? kFileNotFound : code;
    }
    for (const Match& match : matches) targets.push_back(JoinHostPath(directory, match.hostName));
  }
  if (targets.empty()) return kFileNotFound;
  // Every match is tried; the first refusal is reported.
  FileErrorCode result = kFileOk;
  for (const std::string& target : targets) {
    if (unlink(target.c_str()) != 0 && result == kFileOk) {
      result = FileErrorFromErrno(errno, FileOperation::kDelete);
    }
  }
  return result;
}

}  // namespace tarnwick
