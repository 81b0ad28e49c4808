// A logged-in FTP session (every permission) fed arbitrary control text
// across passes. Whatever arrives: every reply is whole lines, none holding
// a CR or LF of its own; the command buffer stays within its bound; nothing
// outside the account root is created, changed or removed; nothing outside
// it is read: no connection carries the secret file's text, and no SIZE
// reply, MLSD line or MLST fact gives its length (one that no file inside
// can reach, since every upload adds the 14 bytes of the fake data input).
// The secret text holds a lone LF, which no reply line and no listing line
// can hold, so a client's own text echoed back never looks like it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "ftp/serve_ftp_slot.h"
#include "tests/fuzz/fuzz_fixture.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::fuzzing::FuzzServer;

void Check(bool condition) {
  if (!condition) std::abort();
}

// 4099 bytes: 11 more than a multiple of 14, as no file of the root gets.
const std::string kSecretMark = "TOP\nSECRET\n";
const std::string kSecret = kSecretMark + std::string(4099 - kSecretMark.size(), 's');

FuzzServer& Fixture() {
  static FuzzServer* fixture = [] {
    auto* f = new FuzzServer();
    f->dir.Write("secret.txt", kSecret);
    f->server.listingProgram.clear();  // LIST answers without running a program
    return f;
  }();
  return *fixture;
}

void BuildRoot(FuzzServer& f) {
  std::error_code ignored;
  fs::remove_all(fs::path(f.dir.path()) / "ftproot", ignored);
  f.dir.Write("ftproot/pub/readme.txt", "read me");
  f.dir.Write("ftproot/pub/averylongname.text", std::string(700, 'x'));
  f.dir.Write("ftproot/file.bin", "binary");
  f.dir.MakeDirectory("ftproot/pub/sub");
}

// The entries of the working directory besides the account root.
std::set<std::string> Outside(const FuzzServer& f) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    std::string name = entry.path().filename().string();
    if (name != "ftproot" && name != "dirlist.tmp" && name != "DIRLIST.TMP") names.insert(name);
  }
  return names;
}

void CheckReplies(const std::string& output) {
  for (std::size_t pos = 0; pos < output.size();) {
    std::size_t crlf = output.find("\r\n", pos);
    Check(crlf != std::string::npos);
    std::string_view line(output.data() + pos, crlf - pos);
    Check(line.find_first_of("\r\n") == std::string_view::npos);
    Check(line != "213 4099");  // the secret file's length
    pos = crlf + 2;
  }
}

// Whether an MLSD line or an MLST fact line gives the secret file's length.
// Only a line that begins with the facts counts: a reply that echoes a
// client's text begins with its code, and an uploaded file holds only the
// fake data input.
bool DescribesTheSecret(std::string_view output) {
  constexpr std::string_view kFacts = "type=file;size=4099;";
  for (std::size_t pos = 0; pos < output.size();) {
    std::size_t end = output.find("\r\n", pos);
    std::string_view line = output.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.starts_with(kFacts) || (line.starts_with(' ') && line.substr(1).starts_with(kFacts))) return true;
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzServer& f = Fixture();
  static const std::set<std::string> kOutside = Outside(f);
  BuildRoot(f);
  f.console.lines.clear();

  f.network.connections.clear();
  tarnwick::FtpSlot& slot = f.server.ftpSlots[0];
  slot = tarnwick::FtpSlot{};
  slot.controlHandle = f.net.TcpListen(f.server.config.portftp);
  slot.state = tarnwick::FtpState::kLoggedIn;
  slot.userName = "fuzz";
  slot.rootDir = "ftproot";
  slot.currentDir = "\\";
  slot.permissions = "rwdn";
  slot.transferType = tarnwick::TransferType::kAscii;
  slot.statusText = "127.0.0.1 - logged in";
  std::size_t control = static_cast<std::size_t>(slot.controlHandle);

  // A byte 0xFF splits the input into the pieces of separate passes. A
  // piece that begins with 0xFE is the rest of it repeated past twice the
  // command buffer's bound, so the bound is met by inputs of any length.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int pieces = 0;
  for (std::size_t pos = 0; pos <= input.size(); ++pieces) {
    std::size_t split = input.find('\xFF', pos);
    if (split == std::string_view::npos) split = input.size();
    std::string_view piece = input.substr(pos, split - pos);
    std::string text(piece);
    if (piece.size() > 1 && piece.front() == '\xFE') {
      text.clear();
      while (text.size() <= 2 * tarnwick::kMaxCommandBuffer) text.append(piece.substr(1));
    }
    if (!text.empty()) f.network.connections[control].input.push_back(std::move(text));
    pos = split + 1;
  }
  for (int pass = 0; pass < pieces * 2 + 40; ++pass) {
    tarnwick::ServeFtpSlot(f.server, 0);
    Check(slot.commandBuffer.size() <= tarnwick::kMaxCommandBuffer);
    if (f.network.connections[control].state == 0) break;
  }
  CheckReplies(f.network.connections[control].output);
  for (const auto& connection : f.network.connections) {
    Check(connection.output.find(kSecretMark) == std::string::npos);
    Check(!DescribesTheSecret(connection.output));
  }
  Check(f.dir.Read("secret.txt") == kSecret);
  Check(Outside(f) == kOutside);
  return 0;
}
