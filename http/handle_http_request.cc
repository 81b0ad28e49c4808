#include "http/handle_http_request.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/server.h"
#include "host/ascii_text.h"
#include "host/dos_files.h"
#include "http/http_answer_page.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace {

constexpr std::string_view kErrorPage = "404.HTM";
constexpr std::string_view kIndexFile = "INDEX.HTM";
constexpr std::string_view kUnknownType = "unknown";
constexpr std::string_view kServerLine = "Server: Tarnwick/1.0 (MS-DOS or compatible host)";
constexpr std::string_view kCrLf = "\r\n";

std::string_view CutBefore(std::string_view text, std::string_view stops) {
  std::size_t at = text.find_first_of(stops);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// The Host header's value as received: the text after the first "\nHOST: "
// (matched without regard to case) up to the end of its line. A bare LF ends
// the line too, so a request cannot smuggle a second line into the Location
// header of a 301 answer. False when there is no such header.
bool FindHostText(std::string_view request, std::string_view upperRequest, std::string& hostText) {
  constexpr std::string_view kHostHeader = "\nHOST: ";
  std::size_t lf = upperRequest.find(kHostHeader);
  if (lf == std::string_view::npos) return false;
  hostText = std::string(CutBefore(request.substr(lf + kHostHeader.size()), "\r\n"));
  return true;
}

// The request path of the upper-cased first line, slashes turned into
// backslashes, without the protocol version and without a query string (no
// DOS name holds a "?", so cutting it changes nothing that works otherwise).
std::string UrlPath(std::string_view upperRequest) {
  std::string_view line = CutBefore(upperRequest, "\r");
  std::string_view afterMethod = line.size() > 4 ? line.substr(4) : std::string_view();
  std::string path = ReplaceAll(afterMethod, "/", "\\");
  return std::string(CutBefore(path, " ?"));
}

std::string DocumentRoot(const Server& server, std::string_view hostName) {
  std::string root = server.config.docroot;
  if (hostName.empty()) return root;
  std::string wanted = LowerCase(hostName);
  // Every entry is compared, so the last of two equal entries wins.
  for (const VirtualHost& host : server.vhosts) {
    if (!host.hostName.empty() && LowerCase(host.hostName) == wanted) root = host.docRoot;
  }
  return root;
}

// The type for the extension after the last "." of `path`: the first MIME
// entry equal to it, case and all; "unknown" for no dot or no entry.
std::string ContentType(const Server& server, std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::string(kUnknownType);
  std::string_view extension = path.substr(dot + 1);
  for (const MimeEntry& mime : server.mimes) {
    if (mime.extension == extension) return mime.contentType;
  }
  return std::string(kUnknownType);
}

// Opens the error page for reading; a missing one is created empty in the
// working directory. A tree that may not be written still serves the page
// that is there.
void OpenErrorPage(const DosFiles& files, DosFile& file) {
  if (files.Open(kErrorPage, OpenMode::kRead, file) == kFileOk) return;
  files.Open(kErrorPage, OpenMode::kReadWrite, file);
}

void AnswerNotImplemented(Server& server, int slot) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  server.net.SendLine(http.handle, kNotImplementedStatusLine);
  // SendLine's own CR LF after this one ends the header block.
  server.net.SendLine(http.handle, std::string(kNotImplementedTypeLine) + std::string(kCrLf));
  server.net.SendLine(http.handle, NotImplementedPage(http.request));
  RecycleHttpSlot(server, slot);
}

void AnswerGet(Server& server, int slot) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  std::string status = "200 OK";
  std::string upperRequest = UpperCase(http.request);

  std::string hostText;
  if (FindHostText(http.request, upperRequest, hostText) && server.DebugMode()) {
    LogMessage(server, "[DEBUG" + NumberText(http.handle) + "] Host: " + hostText);
  }
  std::string hostName(CutBefore(hostText, ":"));
  http.request = upperRequest;

  std::string urlPath = UrlPath(upperRequest);
  std::string filePath = DocumentRoot(server, hostName) + urlPath;
  if (!filePath.empty() && filePath.back() == '\\') filePath += kIndexFile;

  bool found = !server.files.FindFirstFile(filePath).empty();
  if (!found) {
    filePath += "\\";
    filePath += kIndexFile;
    status = "301 Moved Permanently\r\nLocation: http://" + hostText +
             LowerCase(ReplaceAll(urlPath, "\\", "/")) + "/";
    found = !server.files.FindFirstFile(filePath).empty();
  }
  // A path without its leading slash would be joined to the root without a
  // separator and reach a sibling directory (htdocs2\...); like any "..", it
  // gets the error page.
  bool refused = urlPath.empty() || urlPath.front() != '\\' || filePath.find("..") != std::string::npos;

  DosFile file;
  if (!found || refused || server.files.Open(filePath, OpenMode::kRead, file) != kFileOk) {
    // Also a path the search matched only as a wildcard pattern, or a file
    // the server may not read: it cannot be opened.
    filePath = std::string(kErrorPage);
    OpenErrorPage(server.files, file);
  }
  std::string contentType = ContentType(server, filePath);
  std::int64_t fileSize = file.Length();
  http.fileLength = fileSize;

  LogMessage(server, "[" + server.clock.DateText() + " " + server.clock.TimeText() + "] " +
                         server.net.TcpPeerAddress(http.handle) + " GET " + filePath + " (" +
                         PlainDigits(fileSize) + " bytes)");

  std::string firstChunk;
  std::int64_t chunkSize = std::min<std::int64_t>(server.config.pktlen, fileSize);
  if (chunkSize > 0 && file.Read(chunkSize, firstChunk) != kFileOk) firstChunk.clear();
  http.filePath = filePath;
  http.filePos = static_cast<std::int64_t>(firstChunk.size()) + 1;
  file.Close();

  if (server.DebugMode()) LogMessage(server, "     " + contentType);
  if (filePath == kErrorPage) status = "404 File Not Found";

  std::string header = "HTTP/1.1 " + status + std::string(kCrLf) + std::string(kServerLine) +
                       std::string(kCrLf) + "Content-type: " + contentType + std::string(kCrLf) +
                       "Content-length:" + NumberText(fileSize) + std::string(kCrLf);
  server.net.SendLine(http.handle, header);
  server.net.TcpWrite(http.handle, firstChunk);
}

}  // namespace

void HandleHttpRequest(Server& server, int slot) {
  const HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  if (UpperCase(std::string_view(http.request).substr(0, 4)) == "GET ") {
    AnswerGet(server, slot);
  } else {
    AnswerNotImplemented(server, slot);
  }
}

}  // namespace tarnwick
