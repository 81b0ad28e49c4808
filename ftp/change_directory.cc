// CWD: the target directory built from the argument (or, for "..", from the
// current directory), and the test that it names an existing directory.
#include "ftp/change_directory.h"

#include <cstddef>
#include <string>

#include "core/server.h"
#include "ftp/ftp_paths.h"
#include "ftp/ftp_replies.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

// The parent of currentDir for "CWD ..": the text before the last backslash
// ahead of the final one; the root stays the root.
std::string ParentTarget(const FtpSlot& s, const FtpCommand& command) {
  const std::string& current = s.currentDir;
  std::size_t m = current.size();
  if (m > 0 && current.back() == '\\') --m;
  // 0-based index of a backslash among the first m characters, searched
  // from the end.
  std::size_t found = m == 0 ? std::string::npos : current.rfind('\\', m - 1);
  if (found == std::string::npos) return command.argument;
  return current.substr(0, found);
}

std::string Target(const FtpSlot& s, const FtpCommand& command) {
  std::string target = command.rawArgument == ".." ? ParentTarget(s, command) : command.argument;
  if (command.rawArgument == ".." && (target.empty() || target.front() != '\\')) target = "\\" + target;
  target = ReplaceAll(target, "/", "\\");
  if (target.empty() || target.front() != '\\') target = s.currentDir + target;
  if (target.back() != '\\') target += '\\';
  return target;
}

}  // namespace

bool DirectoryExists(Server& server, std::string_view directory) {
  // Asked of the file system: no file is made, so a directory that holds
  // only subdirectories, or lies on a tree the server may not write, is
  // still found.
  return server.files.DirectoryExists(directory);
}

void ChangeDirectory(Server& server, int slot, const FtpCommand& command) {
  FtpSlot& s = server.ftpSlots[static_cast<std::size_t>(slot)];
  std::string target = Target(s, command);
  // A target that would climb out of the root counts as missing.
  if (!HoldsParentComponent(target) && DirectoryExists(server, s.rootDir + target)) {
    s.currentDir = target;
    server.net.SendLine(s.controlHandle, CurrentDirectoryReply(ClientPath(s.currentDir)));
  } else {
    server.net.SendLine(s.controlHandle, PathReply(kCodeFileUnavailable, ClientPath(target), kNoSuchDirectoryTail));
  }
}

}  // namespace tarnwick
