// An FTP argument from the first byte through the clean-up (the real
// command split), ResolveFtpPath and BuildTransferPath, then the file
// services' resolution: whatever the client wrote, the host path lies
// inside the account root, and no path below the root climbs with "..".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftp/ftp_paths.h"
#include "ftp/serve_ftp_slot.h"
#include "tests/support/test_server.h"

namespace {

using tarnwick::testing::TestServer;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The host path that `dosPath` resolves to lies inside `rootHost`.
void CheckInside(const TestServer& fixture, const std::string& dosPath, const std::string& rootHost) {
  std::string host;
  if (fixture.files.ResolvePath(dosPath, host) != 0) return;  // nothing reachable
  if (!(host == rootHost || StartsWith(host, rootHost + "/"))) std::abort();
  if (host.find("/../") != std::string::npos || host.ends_with("/..")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TestServer* fixture = [] {
    auto* made = new TestServer();
    made->dir.MakeDirectory("root/PUB/DEEP");
    made->dir.Write("root/PUB/file.txt", "x");
    made->dir.Write("outside.txt", "secret");
    return made;
  }();
  static const std::string kRoot = "ROOT";  // relative to the working directory
  std::string rootHost;
  fixture->files.ResolvePath(kRoot, rootHost);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the current directory, the rest is the command line.
  static const char* const kDirectories[] = {"\\", "\\PUB\\", "\\PUB\\DEEP\\"};
  std::string currentDir = size > 0 ? kDirectories[data[0] % 3] : "\\";
  if (size > 0) input.remove_prefix(1);
  std::string line(input.substr(0, input.find('\r')));
  if (line.find('\n') != std::string::npos) line.erase(line.find('\n'));

  tarnwick::FtpSlot& slot = fixture->server.ftpSlots[0];
  slot = tarnwick::FtpSlot{};
  slot.rootDir = kRoot;
  slot.currentDir = currentDir;
  slot.commandBuffer = "CMD " + line + "\r";
  tarnwick::FtpCommand command = tarnwick::TakeFtpCommand(fixture->server, 0);

  tarnwick::FtpPath path = tarnwick::ResolveFtpPath(slot, command.argument);
  if (!StartsWith(path.full, kRoot)) std::abort();
  if (!path.refused) {
    if (tarnwick::HoldsParentComponent(path.belowRoot)) std::abort();
    CheckInside(*fixture, path.full, rootHost);
  }
  std::string transfer = tarnwick::BuildTransferPath(slot, command.argument);
  if (!StartsWith(transfer, kRoot)) std::abort();
  if (!tarnwick::HoldsParentComponent(transfer.substr(kRoot.size()))) CheckInside(*fixture, transfer, rootHost);
  return 0;
}
