// DOS paths on the host: splitting a DOS path into its drive's host
// directory and its components, and walking the components through the host
// directories, each matched exactly, then without regard to case, then by
// its 8.3 alias. Internal to the file services.
#pragma once

#include <map>
#include <string>
#include <string_view>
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
// The host path to hand to opendir for a directory ("" is the working one).
inline std::string DirectoryForHost(const std::string& directory) { return directory.empty() ? "." : directory; }

// The entries of one host directory other than "." and "..", in host byte
// order, with their DOS names (MakeDosNames).
struct DirectoryNames {
  std::vector<std::string> hostNames;
  std::vector<std::string> dosNames;
};
// false (and errno in `error`) when the directory cannot be read.
bool ReadDirectoryNames(const std::string& directory, DirectoryNames& names, int& error);

// The host name of the entry of `directory` that `name` names: the exact
// name when it exists, else the first entry equal without regard to case,
// else the entry whose alias it is. false when none, with errno in `error`
// (ENOENT when the directory was read and holds no such entry).
bool FindEntry(const std::string& directory, std::string_view name, std::string& hostName, int& error);

struct ResolvedPath {
  std::string directory;  // host directory holding the last component
  std::string name;       // its host name, or the name as written when missing
  std::string hostPath;   // directory + name
  bool exists = false;
};

// Walks every component but the last as a directory (76 when one is
// missing or not a directory), then looks up the last one. A path without
// components names its base directory itself.
FileErrorCode ResolveDosPath(const DosPath& parsed, ResolvedPath& resolved);
// Walks the first `count` components as directories; the host directory.
FileErrorCode ResolveDirectories(const DosPath& parsed, std::size_t count, std::string& directory);

}  // namespace tarnwick
