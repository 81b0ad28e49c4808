// DOS paths on the host: splitting a DOS path into its drive's host
// directory and its components, and walking the components through the host
// directories, each matched exactly, then without regard to case, then by
// its 8.3 alias. Internal to the file services.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/dos_files.h"

namespace tarnwick {

// Longest DOS path and component the services accept (the host's limits).
constexpr std::size_t kMaxDosPath = 4095;
constexpr std::size_t kMaxDosComponent = 255;

struct DosPath {
  std::string base;                     // host directory the walk starts from; "" = working directory
  std::vector<std::string> components;  // empty components dropped
  bool trailingSeparator = false;
};

// Splits `path`. A drive letter counts only as the first two characters of
// the whole path; its host directory comes from `drives` ("/" when the
// letter is not there). "\" and "/" both separate. 64 for an empty path,
// one too long, or one holding a NUL byte.
FileErrorCode ParseDosPath(std::string_view path, const std::map<char, std::string>& drives, DosPath& parsed);

std::string JoinHostPath(const std::string& directory, std::string_view name);
// The host path of every component exactly as written, joined to the base:
// what the walk below finds when each component exists in that very case,
// so a caller may try it first and walk only when it names nothing.
std::string DirectHostPath(const DosPath& parsed);
// The host path to hand to opendir for a directory ("" is the working one).
inline std::string DirectoryForHost(const std::string& directory) { return directory.empty() ? "." : directory; }

// The entries of one host directory other than "." and "..", in host byte
// order, with their DOS names (MakeDosNames).
struct DirectoryNames {
  std::vector<std::string> hostNames;
  std::vector<std::string> dosNames;
  // Upper-case host name and DOS name to the first index that has it.
  std::unordered_map<std::string, std::size_t> byUpperHostName;
  std::unordered_map<std::string, std::size_t> byUpperDosName;
};
// false (and errno in `error`) when the directory cannot be read.
bool ReadDirectoryNames(const std::string& directory, DirectoryNames& names, int& error);

// The names of a few recently read directories. An entry is used again only
// while the directory's identity and change times are those it was read
// with, and only when that change lies at least kSettleSeconds in the past:
// a file system's time stamps are coarse, so a directory changed twice
// within one tick would otherwise look unchanged.
class DirectoryCache {
 public:
  static constexpr std::size_t kDirectories = 4;
  static constexpr std::time_t kSettleSeconds = 2;
  // nullptr (and errno in `error`) when the directory cannot be read.
  std::shared_ptr<const DirectoryNames> Read(const std::string& directory, int& error);

 private:
  struct Entry {
    std::string directory;
    unsigned long long device = 0, inode = 0;
    std::timespec modified{}, changed{};
    std::shared_ptr<const DirectoryNames> names;
  };
  std::vector<Entry> entries_;  // most recent last
};

// The host name of the entry of `directory` that `name` names: the exact
// name when it exists, else the first entry equal without regard to case,
// else the entry whose alias it is. false when none, with errno in `error`
// (ENOENT when the directory was read and holds no such entry).
bool FindEntry(DirectoryCache& cache, const std::string& directory, std::string_view name, std::string& hostName, int& error);

struct ResolvedPath {
  std::string directory;  // host directory holding the last component
  std::string name;       // its host name, or the name as written when missing
  std::string hostPath;   // directory + name
  bool exists = false;
};

// Walks every component but the last as a directory (76 when one is
// missing or not a directory), then looks up the last one. A path without
// components names its base directory itself.
FileErrorCode ResolveDosPath(DirectoryCache& cache, const DosPath& parsed, ResolvedPath& resolved);
// Walks the first `count` components as directories; the host directory.
FileErrorCode ResolveDirectories(DirectoryCache& cache, const DosPath& parsed, std::size_t count, std::string& directory);

}  // namespace tarnwick
