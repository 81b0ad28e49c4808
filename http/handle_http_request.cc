#include "http/handle_http_request.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/server.h"
#include "host/ascii_text.h"
#include "host/dos_files.h"
#include "http/file_answer.h"
#include "http/http_answer_page.h"
#include "http/http_date.h"
#include "http/percent_decoding.h"
#include "net/text_helpers.h"

namespace tarnwick {

namespace {

constexpr std::string_view kErrorPage = "404.HTM";
constexpr std::string_view kIndexFile = "INDEX.HTM";
constexpr std::string_view kUnknownType = "unknown";
constexpr std::string_view kServerLine = "Server: Tarnwick/1.0 (MS-DOS or compatible host)";
constexpr std::string_view kCrLf = "\r\n";
// The last header line of every answer: each connection carries one request.
constexpr std::string_view kConnectionLine = "Connection: close";

std::string_view CutBefore(std::string_view text, std::string_view stops) {
  // One pass over the text (find_first_of would search the stops anew for
  // every byte).
  auto isStop = [stops](char c) { return std::any_of(stops.begin(), stops.end(), [c](char s) { return s == c; }); };
  auto stop = std::find_if(text.begin(), text.end(), isStop);
  return text.substr(0, static_cast<std::size_t>(stop - text.begin()));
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

// The request path of the upper-cased first line after its method
// (`methodLength` characters and a blank): cut before the protocol version
// and the query string (no DOS name holds a "?", so cutting it changes
// nothing that works otherwise), percent-decoded, upper-cased, slashes
// turned into backslashes. False when an escape is not "%" and two hex
// digits: such a path names no file.
bool UrlPath(std::string_view upperRequest, std::size_t methodLength, std::string& path) {
  std::string_view line = CutBefore(upperRequest, "\r");
  std::string_view afterMethod = line.size() > methodLength ? line.substr(methodLength) : std::string_view();
  std::string decoded;
  if (!PercentDecode(CutBefore(afterMethod, " ?"), decoded)) return false;
  path = ReplaceAll(UpperCase(decoded), "/", "\\");
  return true;
}

// Whether a decoded URL path holds what no file name below a root may: a
// control byte or NUL (which the host would cut the name at), or a
// component that begins as a drive does ("C:"), so that no layer that
// joins or splits the path can ever take it for another drive.
bool HasRefusedPart(std::string_view urlPath) {
  for (char c : urlPath) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  for (std::size_t at = 0; at < urlPath.size(); ++at) {
    bool startsComponent = at == 0 || urlPath[at - 1] == '\\';
    if (startsComponent && at + 1 < urlPath.size() && urlPath[at + 1] == ':' &&
        UpperByte(urlPath[at]) >= 'A' && UpperByte(urlPath[at]) <= 'Z') {
      return true;
    }
  }
  return false;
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
  server.net.SendLine(http.handle, kNotImplementedTypeLine);
  // SendLine's own CR LF after this one ends the header block.
  server.net.SendLine(http.handle, std::string(kConnectionLine) + std::string(kCrLf));
  server.net.SendLine(http.handle, NotImplementedPage(http.request));
  RecycleHttpSlot(server, slot);
}

std::string HeaderLine(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + std::string(kCrLf);
}

// GET and HEAD (`method` as logged); HEAD sends the header GET would and
// no body.
void AnswerFile(Server& server, int slot, std::string_view method, bool headOnly) {
  HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  std::string status = "200 OK";
  std::string upperRequest = UpperCase(http.request);
  const RequestConditions conditions = ReadRequestConditions(http.request);

  std::string hostText;
  if (FindHostText(http.request, upperRequest, hostText) && server.DebugMode()) {
    LogMessage(server, "[DEBUG" + NumberText(http.handle) + "] Host: " + hostText);
  }
  std::string hostName(CutBefore(hostText, ":"));
  http.request = upperRequest;

  std::string urlPath;
  bool decoded = UrlPath(upperRequest, method.size() + 1, urlPath);
  std::string filePath = DocumentRoot(server, hostName) + urlPath;
  if (!filePath.empty() && filePath.back() == '\\') filePath += kIndexFile;
  // A path without its leading slash would be joined to the root without a
  // separator and reach a sibling directory (htdocs2\...); like any ".." (a
  // decoded one too), a bad escape, a control byte or a drive, it gets the
  // error page, and the file system is not even searched for it.
  bool refused = !decoded || urlPath.empty() || urlPath.front() != '\\' || HasRefusedPart(urlPath) ||
                 filePath.find("..") != std::string::npos;

  // Found by the DOS search, and opened; a path the search matched only as
  // a wildcard pattern, or a file the server may not read, is found but
  // cannot be opened.
  DosFile file;
  bool found = false;
  bool opened = !refused && server.files.OpenFoundFile(filePath, file, found) == kFileOk;
  bool moved = false;
  if (!found) {
    filePath += "\\";
    filePath += kIndexFile;
    // The decoded path is written again with escapes, so a blank or a byte
    // above 127 never stands bare in the header.
    status = "301 Moved Permanently\r\nLocation: http://" + hostText +
             PercentEncodePath(LowerCase(ReplaceAll(urlPath, "\\", "/"))) + "/";
    moved = true;
    opened = !refused && server.files.OpenFoundFile(filePath, file, found) == kFileOk;
  }

  if (!opened) {
    filePath = std::string(kErrorPage);
    OpenErrorPage(server.files, file);
  }
  const bool errorPage = filePath == kErrorPage;
  std::string contentType = ContentType(server, filePath);
  std::int64_t fileSize = file.Length();

  // Dates and ranges belong to a file answered as itself (200), not to a
  // redirect or the error page. A file stamped later than now is dated now,
  // as no answer may claim a change after it was sent.
  const bool plain = !errorPage && !moved;
  const std::int64_t now = server.clock.UtcSeconds();
  std::int64_t lastModified = 0;
  bool hasTime = plain && file.ModificationTime(lastModified) == kFileOk;
  lastModified = std::min(lastModified, now);
  FileAnswer answer{FileAnswer::Kind::kWhole, 0, fileSize};
  if (plain) answer = ChooseFileAnswer(conditions, hasTime, lastModified, fileSize);

  LogMessage(server, "[" + server.clock.DateText() + " " + server.clock.TimeText() + "] " +
                         IpToText(http.peer) + " " + std::string(method) + " " + filePath +
                         " (" + PlainDigits(fileSize) + " bytes)");

  const bool sendsBody = !headOnly && (answer.kind == FileAnswer::Kind::kWhole ||
                                       answer.kind == FileAnswer::Kind::kPartial);
  std::string firstChunk;
  if (sendsBody) {
    std::int64_t chunkSize = std::min<std::int64_t>(server.config.pktlen, answer.end - answer.start);
    if (chunkSize > 0 && (file.Seek(answer.start + 1) != kFileOk || file.Read(chunkSize, firstChunk) != kFileOk)) {
      firstChunk.clear();
    }
  }
  file.Close();

  if (server.DebugMode()) LogMessage(server, "     " + contentType);
  if (errorPage) status = "404 File Not Found";

  std::string header = "HTTP/1.1 ";
  switch (answer.kind) {
    case FileAnswer::Kind::kNotModified:
      header += "304 Not Modified" + std::string(kCrLf) + std::string(kServerLine) + std::string(kCrLf);
      break;
    case FileAnswer::Kind::kUnsatisfiable:
      header += "416 Range Not Satisfiable" + std::string(kCrLf) + std::string(kServerLine) + std::string(kCrLf) +
                "Content-length:" + NumberText(0) + std::string(kCrLf) +
                HeaderLine("Content-Range", "bytes */" + PlainDigits(fileSize));
      break;
    case FileAnswer::Kind::kPartial:
      status = "206 Partial Content";
      [[fallthrough]];
    case FileAnswer::Kind::kWhole:
      header += status + std::string(kCrLf) + std::string(kServerLine) + std::string(kCrLf) + "Content-type: " +
                contentType + std::string(kCrLf) + "Content-length:" + NumberText(answer.end - answer.start) +
                std::string(kCrLf);
      if (answer.kind == FileAnswer::Kind::kPartial) {
        header += HeaderLine("Content-Range", "bytes " + PlainDigits(answer.start) + "-" +
                                                  PlainDigits(answer.end - 1) + "/" + PlainDigits(fileSize));
      }
      break;
  }
  if (plain && hasTime && answer.kind != FileAnswer::Kind::kUnsatisfiable) {
    header += HeaderLine("Last-Modified", FormatHttpDate(lastModified));
  }
  if (plain && (answer.kind == FileAnswer::Kind::kWhole || answer.kind == FileAnswer::Kind::kPartial)) {
    header += HeaderLine("Accept-Ranges", "bytes");
  }
  if (plain) header += HeaderLine("Date", FormatHttpDate(now));
  header += std::string(kConnectionLine) + std::string(kCrLf);
  server.net.SendLine(http.handle, header);

  if (!sendsBody) {
    // The header is the whole answer; the close still delivers it.
    RecycleHttpSlot(server, slot);
    return;
  }
  http.filePath = filePath;
  // The slot streams up to the body's end: the file's length, or the
  // range's last byte; the status screen shows the position against it.
  http.fileLength = answer.end;
  http.filePos = answer.start + static_cast<std::int64_t>(firstChunk.size()) + 1;
  server.net.TcpWrite(http.handle, firstChunk);
  // A body that went whole with the header is the whole answer too: the
  // close delivers it, and the slot is free for the next client at once.
  if (http.filePos - 1 >= http.fileLength) RecycleHttpSlot(server, slot);
}

}  // namespace

void HandleHttpRequest(Server& server, int slot) {
  const HttpSlot& http = server.httpSlots[static_cast<std::size_t>(slot)];
  std::string method = UpperCase(std::string_view(http.request).substr(0, 5));
  if (method.rfind("GET ", 0) == 0) {
    AnswerFile(server, slot, "GET", false);
  } else if (method == "HEAD ") {
    AnswerFile(server, slot, "HEAD", true);
  } else {
    AnswerNotImplemented(server, slot);
  }
}

}  // namespace tarnwick
