// One HTTP request from its first byte through ServeHttpSlot and
// HandleHttpRequest to the chosen file and the answer. Whatever arrives:
// the request text stays within its bound; a file being sent lies inside a
// document root (or is the error page); every answer is its status line,
// its header lines in their order (Connection: close last; the dates well
// formed; a 206's Content-Range inside the file and as long as its body),
// one empty line and exactly Content-length bytes of body (none for a HEAD,
// a 304 or a 416); no header line holds a CR or LF of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii_text.h"
#include "http/http_date.h"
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

bool StartsWithoutCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (tarnwick::UpperByte(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool IsDate(std::string_view text) {
  std::int64_t seconds = 0;
  return tarnwick::ParseHttpDate(text, seconds) && tarnwick::FormatHttpDate(seconds) == text;
}

void CheckAnswer(std::string_view request, const std::string& output) {
  if (output.empty()) return;  // not answered (incomplete, timed out, over the bound)
  if (output.rfind("HTTP/1.1 501", 0) == 0) {
    Check(output.rfind("HTTP/1.1 501 Method Not Implemented\r\nContent-type: text/html\r\nConnection: close\r\n\r\n",
                       0) == 0);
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
  Check(lines.back() == "Connection: close");
  const std::string& status = lines[0];
  bool moved = status == "HTTP/1.1 301 Moved Permanently";
  bool whole = status == "HTTP/1.1 200 OK";
  bool partial = status == "HTTP/1.1 206 Partial Content";
  bool notModified = status == "HTTP/1.1 304 Not Modified";
  bool unsatisfiable = status == "HTTP/1.1 416 Range Not Satisfiable";
  Check(moved || whole || partial || notModified || unsatisfiable || status == "HTTP/1.1 404 File Not Found");
  std::size_t next = 1;
  if (moved) Check(lines[next++].rfind("Location: http://", 0) == 0);
  Check(lines[next++] == "Server: Tarnwick/1.0 (MS-DOS or compatible host)");
  std::size_t length = 0;
  if (notModified) {
    Check(lines.size() == 5 && lines[2].rfind("Last-Modified: ", 0) == 0 && IsDate(lines[2].substr(15)));
  } else if (unsatisfiable) {
    Check(lines.size() == 6 && lines[2] == "Content-length: 0" && lines[3].rfind("Content-Range: bytes */", 0) == 0);
  } else {
    Check(lines[next++].rfind("Content-type: ", 0) == 0);
    Check(lines[next].rfind("Content-length: ", 0) == 0);
    length = std::stoull(lines[next++].substr(16));
    if (partial) {
      // "Content-Range: bytes a-b/n": the body is a..b, inside the file.
      unsigned long long first = 0, last = 0, total = 0;
      Check(std::sscanf(lines[next++].c_str(), "Content-Range: bytes %llu-%llu/%llu", &first, &last, &total) == 3);
      Check(first <= last && last < total && last - first + 1 == length);
    }
    if (whole || partial) {
      Check(lines[next].rfind("Last-Modified: ", 0) == 0 && IsDate(lines[next].substr(15)));
      Check(lines[++next] == "Accept-Ranges: bytes");
      ++next;
    }
    Check(lines.size() == next + ((whole || partial) ? 2 : 1));
  }
  // Every answer about the file itself is dated.
  if (!moved && status != "HTTP/1.1 404 File Not Found") {
    const std::string& date = lines[lines.size() - 2];
    Check(date.rfind("Date: ", 0) == 0 && IsDate(date.substr(6)));
  }
  // A HEAD is answered with the header alone.
  bool head = StartsWithoutCase(request, "HEAD ");
  Check(output.size() - (end + 4) == (head ? 0 : length));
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
  const std::string sent = text;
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
  CheckAnswer(sent, f.network.connections[index].output);
  return 0;
}
