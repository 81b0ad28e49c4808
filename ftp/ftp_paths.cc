/*
 * Turns a client's argument into a disk path by text alone, without looking at the disk. Both
 * builders return a path even when it climbs, so a caller must check `refused` or call
 * TransferPathClimbs before using it.
 */
#include "ftp/ftp_paths.h"

#include <cstddef>

#include "core/session_tables.h"
#include "net/text_helpers.h"

namespace tarnwick {

std::string ClientPath(std::string_view path) { return ReplaceAll(path, "\\", "/"); }

bool HoldsParentComponent(std::string_view path) {
  while (true) {
    std::size_t cut = path.find_first_of("\\/");
    // With no separator left, `cut` is npos and substr yields the whole rest, so the last
    // component is tested too. "a/../b" is caught, "a..b" is not.
    if (path.substr(0, cut) == "..") return true;
    if (cut == std::string_view::npos) return false;
    path.remove_prefix(cut + 1);
  }
}

FtpPath ResolveFtpPath(const FtpSlot& slot, std::string_view argument) {
  FtpPath path;
  path.normalised = ReplaceAll(argument, "/", "\\");
  while (!path.normalised.empty() && path.normalised.back() == '\\') path.normalised.pop_back();
  // No separator is added, so currentDir has to end in a backslash: "\pub\" and "a/b/" give
  // "\pub\a\b".
  path.belowRoot = (!path.normalised.empty() && path.normalised.front() == '\\') ? path.normalised
                                                                                  : slot.currentDir + path.normalised;
  path.full = slot.rootDir + path.belowRoot;
  // The argument has lost every ".." in its clean-up, so this only guards
  // the rule that nothing below the root may climb out of it.
  path.refused = HoldsParentComponent(path.belowRoot);
  return path;
}

std::string BuildTransferPath(const FtpSlot& slot, std::string_view argument) {
  std::string converted = ReplaceAll(argument, "/", "\\");
  if (!converted.empty() && converted.front() == '\\') return slot.rootDir + converted;
  return slot.rootDir + slot.currentDir + converted;
}

bool TransferPathClimbs(const FtpSlot& slot, std::string_view argument) {
  return HoldsParentComponent(std::string_view(BuildTransferPath(slot, argument)).substr(slot.rootDir.size()));
}

}  // namespace tarnwick
