// Where a client's argument lands on disk: the path a file command works on
// (below the account root, trailing backslashes cut) and the path a
// transfer works on (trailing backslashes kept), and the test that neither
// climbs out of the root.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

struct FtpSlot;

struct FtpPath {
  std::string normalised;  // slashes as backslashes, trailing backslashes cut
  std::string belowRoot;   // path below the account root
  std::string full;        // rootDir + belowRoot
  // The path below the root holds a ".." component: the command refuses it
  // (with its own failure reply, as for a missing path) and touches nothing.
  bool refused = false;
};

// A path or argument as the client sees it: every backslash shown as "/".
std::string ClientPath(std::string_view path);

// Whether a path holds ".." as one of its components ("\" or "/" separate).
bool HoldsParentComponent(std::string_view path);

// The path of RNFR, RNTO, DELE, MKD and RMD: the argument below the root
// when it begins with a backslash, else below currentDir.
FtpPath ResolveFtpPath(const FtpSlot& slot, std::string_view argument);

// rootDir + argument (slashes as backslashes) when it begins with a
// backslash, else rootDir + currentDir + argument; trailing backslashes stay.
std::string BuildTransferPath(const FtpSlot& slot, std::string_view argument);
// Whether the part of that path below rootDir holds a ".." component. The
// clean-up of every argument removes "..", so this guards the root against
// an argument that reaches a command by another way.
bool TransferPathClimbs(const FtpSlot& slot, std::string_view argument);

}  // namespace tarnwick
