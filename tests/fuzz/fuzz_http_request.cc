// One HTTP request from its first byte through ServeHttpSlot and
// HandleHttpRequest to the chosen file and the answer. Whatever arrives:
// the request text stays within its bound; a file being sent lies inside a
// document root (or is the error page); every GET answer is its status
// line, its header lines (four for a 301, three otherwise), one empty line
// and exactly Content-length bytes of body; no header line holds a CR or
// LF of its own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/serve_http_slot.h"
#include "tests/fuzz/fuzz_fixture.h"

namespace {

using tarnwick::fuzzing::FuzzServer;
using tarnwick::fuzzing::Inside;

FuzzServer& Fixture() {
  static FuzzServer* fixture = [] {
    auto* f = new FuzzServer();
    f->dir.Write("htdocs/INDEX.HTM", "<h1>home</h1>");
    f->dir.Write("htdocs/docs/INDEX.HTM", "<h1>docs</h1>");
    f->dir.Write("htdocs/a.txt", std::string(1300, 'a'));
    // Sent over more passes than the request bound takes to fill.
    f->dir.Write("htdocs/big.txt", std::string(24 * 1024, 'b'));
    f->dir.Write("htdocs/docs.old/readme", "old");
    f->dir.Write("htdocs/Long File Name.html", "long");
    f->dir.Write("vhroot/INDEX.HTM", "<h1>virtual</h1>");
    f->dir.Write("404.HTM", "missing");
    f->dir.Write("secret.txt", "secret");
    f->server.config.docroot = "htdocs";
    f->server.vhosts = {{"www.example.com", "vhroot"}};
    f->server.mimes = {{"HTM", "text/html"}, {"TXT", "text/plain"}};
    return f;
  }();
  return *fixture;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAnswer(const std::string& output) {
  if (output.empty()) return;  // not answered (incomplete, timed out, over the bound)
  if (output.rfind("HTTP/1.1 501", 0) == 0) {
    Check(output.rfind("HTTP/1.1 501 Method Not Implemented\r\nContent-type: text/html\r\n\r\n", 0) == 0);
    return;
  }
  std::size_t end = output.find("\r\n\r\n");
  Check(output.rfind("HTTP/1.1 ", 0) == 0 && end != std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < end + 2;) {
    std::size_t crlf = output.find("\r\n", pos);
    lines.push_back(output.substr(pos, crlf - pos));
    pos = crlf + 2;
  }
  for (const std::string& line : lines) Check(line.find_first_of("\r\n") == std::string::npos);
  bool moved = lines[0] == "HTTP/1.1 301 Moved Permanently";
  Check(moved || lines[0] == "HTTP/1.1 200 OK" || lines[0] == "HTTP/1.1 404 File Not Found");
  Check(lines.size() == (moved ? 5u : 4u));
  std::size_t first = moved ? 2 : 1;
  if (moved) Check(lines[1].rfind("Location: http://", 0) == 0);
  Check(lines[first] == "Server: Tarnwick/1.0 (MS-DOS or compatible host)");
  Check(lines[first + 1].rfind("Content-type: ", 0) == 0);
  Check(lines[first + 2].rfind("Content-length: ", 0) == 0);
  std::size_t length = std::stoull(lines[first + 2].substr(16));
  Check(output.size() - (end + 4) == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzServer& f = Fixture();
  static const std::string kRoots[] = {f.Host("htdocs"), f.Host("vhroot")};
  static const std::string kErrorPage = f.Host("404.HTM");

  f.network.connections.clear();
  f.console.lines.clear();
  tarnwick::HttpSlot& slot = f.server.httpSlots[0];
  slot = tarnwick::HttpSlot{};
  slot.handle = f.net.TcpListen(f.server.config.porthttp);
  auto& connection = f.network.connections[static_cast<std::size_t>(slot.handle)];
  std::size_t index = static_cast<std::size_t>(slot.handle);
  // An input that begins with 0xFE is the rest of it repeated past twice the
  // request bound, so the bound is met by inputs of any length.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text(input);
  if (input.size() > 1 && input.front() == '\xFE') {
    text.clear();
    while (text.size() <= 2 * tarnwick::kMaxRequestBytes) text.append(input.substr(1));
  }
  connection.input.push_back(std::move(text));

  for (int pass = 0; pass < 200 && f.network.connections[index].state != 0; ++pass) {
    tarnwick::ServeHttpSlot(f.server, 0);
    Check(slot.request.size() <= tarnwick::kMaxRequestBytes);
    if (!slot.filePath.empty()) {
      std::string host = f.Host(slot.filePath);
      Check(host == kErrorPage || Inside(host, kRoots[0]) || Inside(host, kRoots[1]));
    }
    // A client that has said everything closes its side after the answer.
    if (f.network.connections[index].input.empty() && pass > 100) break;
  }
  CheckAnswer(f.network.connections[index].output);
  return 0;
}
