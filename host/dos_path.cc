/*
 * Turns a DOS path into a host path in two stages: parsing splits the text without touching the
 * disk, and the walk then finds each component in the directory reached so far. A lookup tries the
 * spelling as given first and falls back to the directory's name tables, which the cache keeps
 * between calls. Those tables lead from an upper-case spelling to an index shared by the host and
 * DOS name lists. Host failures travel as errno values until the resolvers turn them into file
 * error codes.
 */
#include "host/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/ascii_text.h"
#include "host/dos_names.h"
#include "host/host_errors.h"

namespace tarnwick {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether an entry of that exact host name exists (a dangling link counts).
bool EntryExists(const std::string& path, int& error) {
  struct stat info;
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

// A failure can leave `parsed` partly filled, since component lengths are checked as they are
// split off. With C mapped to /srv, "C:\DATA\\A.TXT" gives the base /srv and the components DATA
// and A.TXT. "C:DATA" starts from the same base as "C:\DATA", as a drive has no current directory
// here.
FileErrorCode ParseDosPath(std::string_view path, const std::map<char, std::string>& drives, DosPath& parsed) {
  parsed = DosPath{};
  if (path.empty() || path.size() > kMaxDosPath || path.find('\0') != std::string_view::npos) return kBadFileName;
  std::string_view rest = path;
  if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':') {
    char letter = UpperByte(rest[0]);
    auto drive = drives.find(letter);
    // Keys in `drives` must be upper case to be found. An empty host directory becomes the root
    // too, because an empty base would mean the working directory.
    parsed.base = (drive == drives.end() || drive->second.empty()) ? "/" : drive->second;
    rest.remove_prefix(2);
  } else if (IsSeparator(rest[0])) {
    // An absolute path without a drive is a host path from the host's root.
    parsed.base = "/";
  }
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > start) {
      if (end - start > kMaxDosComponent) return kBadFileName;
      parsed.components.emplace_back(rest.substr(start, end - start));
    }
    start = end + 1;
  }
  parsed.trailingSeparator = !rest.empty() && IsSeparator(rest.back());
  return kFileOk;
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

std::string DirectHostPath(const DosPath& parsed) {
  if (parsed.components.empty()) return DirectoryForHost(parsed.base);
  std::string path = parsed.base;
  for (const std::string& component : parsed.components) {
    // An empty base gets no slash, or a path relative to the working directory would become
    // absolute.
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += component;
  }
  return path;
}

bool ReadDirectoryNames(const std::string& directory, DirectoryNames& names, int& error) {
  names = DirectoryNames{};
  DIR* stream = opendir(DirectoryForHost(directory).c_str());
  if (stream == nullptr) {
    error = errno;
    return false;
  }
  // opendir's descriptor carries O_CLOEXEC on glibc.
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.hostNames.emplace_back(name);
  }
  // Saved first, since closedir may overwrite errno.
  int readError = errno;
  closedir(stream);
  if (readError != 0) {
    error = readError;
    return false;
  }
  // Sorting must come before the aliases and the indexes are made, as both refer to positions in
  // this list. try_emplace keeps the first index, so with README and readme both present the key
  // README leads to README, whose capitals sort lower.
  std::sort(names.hostNames.begin(), names.hostNames.end());
  names.dosNames = MakeDosNames(names.hostNames);
  for (std::size_t i = 0; i < names.hostNames.size(); ++i) {
    names.byUpperHostName.try_emplace(DosUpper(names.hostNames[i]), i);
    if (!names.dosNames[i].empty()) names.byUpperDosName.try_emplace(DosUpper(names.dosNames[i]), i);
  }
  return true;
}

std::shared_ptr<const DirectoryNames> DirectoryCache::Read(const std::string& directory, int& error) {
  struct stat info;
  // The times are taken before the names are read: taken afterwards, they could vouch for names
  // read before a change.
  if (stat(DirectoryForHost(directory).c_str(), &info) != 0) {
    error = errno;
    return nullptr;
  }
  auto same = [&](const Entry& entry) {
    return entry.directory == directory && entry.device == info.st_dev && entry.inode == info.st_ino &&
           entry.modified.tv_sec == info.st_mtim.tv_sec && entry.modified.tv_nsec == info.st_mtim.tv_nsec &&
           entry.changed.tv_sec == info.st_ctim.tv_sec && entry.changed.tv_nsec == info.st_ctim.tv_nsec;
  };
  // A directory has at most one entry, as a stale one is dropped here before a new one is added. A
  // hit moves to the back, which leaves the least recently used entry at the front.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->directory != directory) continue;
    if (same(*it)) {
      std::shared_ptr<const DirectoryNames> names = it->names;
      std::rotate(it, it + 1, entries_.end());
      return names;
    }
    entries_.erase(it);
    break;
  }
  auto names = std::make_shared<DirectoryNames>();
  if (!ReadDirectoryNames(directory, *names, error)) return nullptr;
  std::timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::time_t latest = std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
  // A directory changed at second 100 and read at 101 is returned but not kept; read at 102, it is
  // kept. The caller's shared pointer keeps the names alive even after their entry is dropped.
  if (now.tv_sec - latest >= kSettleSeconds) {
    if (entries_.size() >= kDirectories) entries_.erase(entries_.begin());
    entries_.push_back(Entry{directory, static_cast<unsigned long long>(info.st_dev),
                             static_cast<unsigned long long>(info.st_ino), info.st_mtim, info.st_ctim, names});
  }
  return names;
}

bool FindEntry(DirectoryCache& cache, const std::string& directory, std::string_view name, std::string& hostName,
               int& error) {
  int statError = 0;
  if (EntryExists(JoinHostPath(directory, name), statError)) {
    hostName = std::string(name);
    return true;
  }
  // Only a missing name is worth a search of the directory; another failure, such as EACCES, is
  // reported as it is.
  if (statError != ENOENT) {
    error = statError;
    return false;
  }
  std::shared_ptr<const DirectoryNames> read = cache.Read(directory, error);
  if (read == nullptr) return false;
  const DirectoryNames& names = *read;
  // Host byte order makes the choice among names that differ only in case
  // the same every time.
  std::string upper = DosUpper(name);
  auto found = names.byUpperHostName.find(upper);
  if (found == names.byUpperHostName.end()) {
    found = names.byUpperDosName.find(upper);
    if (found == names.byUpperDosName.end()) {
      error = ENOENT;
      return false;
    }
  }
  hostName = names.hostNames[found->second];
  return true;
}

FileErrorCode ResolveDirectories(DirectoryCache& cache, const DosPath& parsed, std::size_t count, std::string& directory) {
  directory = parsed.base;
  for (std::size_t i = 0; i < count && i < parsed.components.size(); ++i) {
    std::string hostName;
    int error = 0;
    if (!FindEntry(cache, directory, parsed.components[i], hostName, error)) {
      return FileErrorFromErrno(error, FileOperation::kPath);
    }
    directory = JoinHostPath(directory, hostName);
    struct stat info;
    // stat follows links, so a link to a directory can be walked through, while a dangling one
    // that FindEntry accepted fails here as path not found.
    if (stat(directory.c_str(), &info) != 0) return FileErrorFromErrno(errno, FileOperation::kPath);
    if (!S_ISDIR(info.st_mode)) return kPathNotFound;
  }
  return kFileOk;
}

FileErrorCode ResolveDosPath(DirectoryCache& cache, const DosPath& parsed, ResolvedPath& resolved) {
  resolved = ResolvedPath{};
  if (parsed.components.empty()) {
    resolved.hostPath = DirectoryForHost(parsed.base);
    struct stat info;
    resolved.exists = stat(resolved.hostPath.c_str(), &info) == 0;
    return kFileOk;
  }
  std::size_t last = parsed.components.size() - 1;
  FileErrorCode code = ResolveDirectories(cache, parsed, last, resolved.directory);
  if (code != kFileOk) return code;
  int error = 0;
  if (FindEntry(cache, resolved.directory, parsed.components[last], resolved.name, error)) {
    resolved.exists = true;
  } else if (error == ENOENT) {
    // A missing last component still yields kFileOk, with `exists` false, so the caller gets the
    // path under which it could be created.
    resolved.name = parsed.components[last];
  } else {
    return FileErrorFromErrno(error, FileOperation::kPath);
  }
  resolved.hostPath = JoinHostPath(resolved.directory, resolved.name);
  return kFileOk;
}

}  // namespace tarnwick
