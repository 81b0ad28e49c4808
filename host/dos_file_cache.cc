/*
 * Keeps parked descriptors in one vector in parking order, which owns them until a take moves one
 * out or a close ends it. Parking stores the identity the caller filled in; a later take compares
 * it with a fresh fstat and either hands the descriptor over or closes it. The remaining calls
 * sweep the vector by path, kind or age and close what matches.
 */
#include "host/dos_file_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace tarnwick {

namespace {

void FromStat(const struct stat& info, FileIdentity& identity) {
  identity.device = static_cast<unsigned long long>(info.st_dev);
  identity.inode = static_cast<unsigned long long>(info.st_ino);
  identity.size = static_cast<long long>(info.st_size);
  identity.changed = info.st_ctim;
  identity.mode = static_cast<unsigned>(info.st_mode);
  identity.links = static_cast<unsigned long long>(info.st_nlink);
}

// Whether `path` is `base` or lies below it.
bool AtOrBelow(const std::string& path, const std::string& base) {
  if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
  // The prefix must end at a path boundary: base /c/AB covers /c/AB and /c/AB/X, but not /c/ABC.
  return path.size() == base.size() || path[base.size()] == '/' || (!base.empty() && base.back() == '/');
}

// Whether an open file, described `then` and `now`, still stands for what
// its path names: as many links and the same mode, and for a reader also
// the same change time (a writer's own appends move it).
bool StillTheSame(const FileIdentity& then, const FileIdentity& now, bool writer) {
  // Device and inode need no comparing, since an open descriptor stays on its inode.
  if (!S_ISREG(now.mode) || now.links == 0 || now.links != then.links || now.mode != then.mode) return false;
  if (writer) return true;
  return now.changed.tv_sec == then.changed.tv_sec && now.changed.tv_nsec == then.changed.tv_nsec;
}

}  // namespace

double OpenFileCache::Now() {
  std::timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool OpenFileCache::IdentifyDescriptor(int descriptor, FileIdentity& identity) {
  struct stat info;
  if (fstat(descriptor, &info) != 0) return false;
  FromStat(info, identity);
  return true;
}

OpenFileCache::~OpenFileCache() { CloseAll(); }

void OpenFileCache::CloseEntry(std::size_t index) {
  close(entries_[index].descriptor);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool OpenFileCache::Take(const std::string& key, bool writer, ParkedFile& file) {
  std::size_t index = 0;
  while (index < entries_.size() && (entries_[index].key != key || entries_[index].writer != writer)) ++index;
  if (index == entries_.size()) return false;
  ParkedFile candidate = std::move(entries_[index]);
  // The entry leaves the list before the check, so whether the descriptor is closed or handed out,
  // no entry still holds its number to close it again.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  FileIdentity current;
  bool same = IdentifyDescriptor(candidate.descriptor, current) && StillTheSame(candidate.identity, current, writer);
  if (!same) {
    close(candidate.descriptor);
    return false;
  }
  candidate.identity = current;
  file = std::move(candidate);
  return true;
}

void OpenFileCache::Park(ParkedFile file) {
  // The descriptor belongs to the cache from here on, even when it is turned away; the earlier
  // entry keeps its place and parking time.
  for (const ParkedFile& entry : entries_) {
    if (entry.key == file.key && entry.writer == file.writer) {
      close(file.descriptor);
      return;
    }
  }
  if (entries_.size() >= kEntries) CloseEntry(0);
  file.parkedAt = Now();
  entries_.push_back(std::move(file));
}

void OpenFileCache::Forget(const std::string& hostPath, bool readersOnly) {
  // Walked from the back, because closing an entry shifts only the later ones, which were already
  // visited.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (readersOnly && entries_[i].writer) continue;
    // Both paths are tested, as the walk may have opened a file under another name than its key.
    if (AtOrBelow(entries_[i].hostPath, hostPath) || AtOrBelow(entries_[i].key, hostPath)) CloseEntry(i);
  }
}

void OpenFileCache::ForgetWriters(const std::string& key) {
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].writer && entries_[i].key == key) CloseEntry(i);
  }
}

void OpenFileCache::CloseIdle(double readerSeconds) {
  double now = Now();
  for (std::size_t i = entries_.size(); i-- > 0;) {
    // With readerSeconds 2, a reader parked at 10.0 is closed from 12.0 on.
    if (entries_[i].writer || now - entries_[i].parkedAt >= readerSeconds) CloseEntry(i);
  }
}

void OpenFileCache::CloseAll() {
  for (const ParkedFile& entry : entries_) close(entry.descriptor);
  entries_.clear();
}

}  // namespace tarnwick
