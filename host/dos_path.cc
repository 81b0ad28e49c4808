#include "host/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

FileErrorCode ParseDosPath(std::string_view path, const std::map<char, std::string>& drives, DosPath& parsed) {
  parsed = DosPath{};
  if (path.empty() || path.size() > kMaxDosPath || path.find('\0') != std::string_view::npos) return kBadFileName;
  std::string_view rest = path;
  if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':') {
    char letter = static_cast<char>(rest[0] & ~0x20);
    auto drive = drives.find(letter);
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

bool ReadDirectoryNames(const std::string& directory, DirectoryNames& names, int& error) {
  names = DirectoryNames{};
  DIR* stream = opendir(DirectoryForHost(directory).c_str());
  if (stream == nullptr) {
    error = errno;
    return false;
  }
  // opendir's descriptor carries O_CLOEXEC on glibc.
  for (;;) {
    errno = 0;
    dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.hostNames.emplace_back(name);
  }
  int readError = errno;
  closedir(stream);
  if (readError != 0) {
    error = readError;
    return false;
  }
  std::sort(names.hostNames.begin(), names.hostNames.end());
  names.dosNames = MakeDosNames(names.hostNames);
  return true;
}

bool FindEntry(const std::string& directory, std::string_view name, std::string& hostName, int& error) {
  int statError = 0;
  if (EntryExists(JoinHostPath(directory, name), statError)) {
    hostName = std::string(name);
    return true;
  }
  if (statError != ENOENT) {
    error = statError;
    return false;
  }
  DirectoryNames names;
  if (!ReadDirectoryNames(directory, names, error)) return false;
  // Host byte order makes the choice among names that differ only in case
  // the same every time.
  for (const std::string& candidate : names.hostNames) {
    if (DosEqualIgnoringCase(candidate, name)) {
      hostName = candidate;
      return true;
    }
  }
  for (std::size_t i = 0; i < names.hostNames.size(); ++i) {
    if (!names.dosNames[i].empty() && DosEqualIgnoringCase(names.dosNames[i], name)) {
      hostName = names.hostNames[i];
      return true;
    }
  }
  error = ENOENT;
  return false;
}

FileErrorCode ResolveDirectories(const DosPath& parsed, std::size_t count, std::string& directory) {
  directory = parsed.base;
  for (std::size_t i = 0; i < count && i < parsed.components.size(); ++i) {
    std::string hostName;
    int error = 0;
    if (!FindEntry(directory, parsed.components[i], hostName, error)) {
      return FileErrorFromErrno(error, FileOperation::kPath);
    }
    directory = JoinHostPath(directory, hostName);
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) return FileErrorFromErrno(errno, FileOperation::kPath);
    if (!S_ISDIR(info.st_mode)) return kPathNotFound;
  }
  return kFileOk;
}

FileErrorCode ResolveDosPath(const DosPath& parsed, ResolvedPath& resolved) {
  resolved = ResolvedPath{};
  if (parsed.components.empty()) {
    resolved.hostPath = DirectoryForHost(parsed.base);
    struct stat info;
    resolved.exists = stat(resolved.hostPath.c_str(), &info) == 0;
    return kFileOk;
  }
  std::size_t last = parsed.components.size() - 1;
  FileErrorCode code = ResolveDirectories(parsed, last, resolved.directory);
  if (code != kFileOk) return code;
  int error = 0;
  if (FindEntry(resolved.directory, parsed.components[last], resolved.name, error)) {
    resolved.exists = true;
  } else if (error == ENOENT) {
    resolved.name = parsed.components[last];
  } else {
    return FileErrorFromErrno(error, FileOperation::kPath);
  }
  resolved.hostPath = JoinHostPath(resolved.directory, resolved.name);
  return kFileOk;
}

}  // namespace tarnwick
