#include "http/handle_http_request.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/http_date.h"
#include "net/text_helpers.h"
#include "tests/http/http_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kHome = "<p>home</p>";
constexpr std::string_view kDocs = "<p>docs</p>";
constexpr std::string_view kMissing = "<p>not here</p>";

class HandleHttpRequestTest : public HttpFixture {
 protected:
  HandleHttpRequestTest() {
    // Names on disk in mixed case: the file services match without regard to case.
    ts.dir.Write("htdocs/index.htm", kHome);
    ts.dir.Write("htdocs/Docs/Index.htm", kDocs);
    ts.dir.MakeDirectory("htdocs/nodocs");
    ts.dir.Write("htdocs/empty.txt", "");
    ts.dir.Write("htdocs/file..txt", "dots");
    ts.dir.Write("htdocs/style.css", "p{}");
    ts.dir.Write("htdocs/docs.old/readme", "old");
    ts.dir.Write("htdocs2/X", "sibling tree");
    ts.dir.Write("site1/index.htm", "one");
    ts.dir.Write("site2/index.htm", "two");
    ts.dir.Write("404.HTM", kMissing);
    server().mimes = {{"HTM", "text/html"}, {"TXT", "text/plain"}, {"CSS", "text/css"}, {"HTM", "text/other"}};
    server().vhosts = {{"site1.example", "site1"}, {"other.example", "htdocs2"}, {"site1.example", "site2"}};
    // One slot: the tests look at slot 0, and any listening slot may take a client.
    server().config.lastHttpSlot = 0;
    ts.Listen();
  }
};

TEST_F(HandleHttpRequestTest, AnswersWithTheExactBytes) {
  struct Case {
    std::string_view request, status, type, body;
  };
  const Case kCases[] = {
      // No Host header: the default root and its INDEX.HTM.
      {"GET / HTTP/1.0\r\n\r\n", "200 OK", "text/html", kHome},
      // The method in lower case; the first equal MIME entry gives the type.
      {"get /index.htm HTTP/1.1\r\nHost: h\r\n\r\n", "200 OK", "text/html", kHome},
      // A directory without slash: 301, the Location keeping the Host as sent.
      {"GET /docs HTTP/1.1\r\nHost: Example.COM:81\r\n\r\n",
       "301 Moved Permanently\r\nLocation: http://Example.COM:81/docs/", "text/html", kDocs},
      // Without a Host header the Location has no host at all.
      {"GET /Docs HTTP/1.0\r\n\r\n", "301 Moved Permanently\r\nLocation: http:///docs/", "text/html", kDocs},
      // A bare LF ends the host text: no header can be added to the 301.
      {"GET /docs HTTP/1.1\r\nHost: h:81\nSet-Cookie: x=1\r\n\r\n",
       "301 Moved Permanently\r\nLocation: http://h:81/docs/", "text/html", kDocs},
      // A directory without INDEX.HTM and a missing file: the error page.
      {"GET /nodocs HTTP/1.1\r\nHost: h:81\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      {"GET /missing.htm HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      // Any "..", also inside a name.
      {"GET /docs/../index.htm HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      {"GET /file..txt HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      // A path without its slash would reach the sibling tree htdocs2.
      {"GET 2/x HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      {"GET  HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      // The search matches "*" as a wildcard, but no file of that name opens.
      {"GET /*.htm HTTP/1.1\r\n\r\n", "404 File Not Found", "text/html", kMissing},
      // The query string is not part of the file name.
      {"GET /style.css?v=3 HTTP/1.1\r\n\r\n", "200 OK", "text/css", "p{}"},
      {"GET /?utm=x HTTP/1.1\r\n\r\n", "200 OK", "text/html", kHome},
      // The extension comes from the last dot, here in a directory name.
      {"GET /docs.old/readme HTTP/1.1\r\n\r\n", "200 OK", "unknown", "old"},
      {"GET /empty.txt HTTP/1.1\r\n\r\n", "200 OK", "text/plain", ""},
      // Virtual hosts: mixed case and a port select the lower-case entry;
      // the later of two equal entries wins.
      {"GET / HTTP/1.1\r\nHost: SITE1.Example:8080\r\n\r\n", "200 OK", "text/html", "two"},
      {"GET /x HTTP/1.1\r\nhost: other.example\r\n\r\n", "200 OK", "unknown", "sibling tree"},
      // The header name counts only at the start of a line: a header that
      // ends in "Host" picks no virtual host, before or after the real one.
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: site1.example\r\n\r\n", "200 OK", "text/html", kHome},
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: other.example\r\nHost: site1.example\r\n\r\n", "200 OK",
       "text/html", "two"},
      // Without the blank after the colon the header is not recognised.
      {"GET / HTTP/1.1\r\nHost:site1.example\r\n\r\n", "200 OK", "text/html", kHome},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fetch(c.request), GetAnswer(c.status, c.type, c.body)) << c.request;
  }
}

TEST_F(HandleHttpRequestTest, LogsTheRequestAndTheDebugLines) {
  server().commandLine = "/DEBUG";
  Fetch("get /index.htm HTTP/1.1\r\nHost: Site1.example:81\r\n\r\n");
  SocketHandle handle = 0;
  for (const std::string& line : ts.console.lines) {
    if (line.rfind("[DEBUG", 0) == 0) handle = static_cast<SocketHandle>(std::stoi(line.substr(6)));
  }
  const std::vector<std::string> expected = {
      "[DEBUG" + NumberText(handle) + "] Host: Site1.example:81",
      "[01-01-2026 00:00:00] 127.0.0.1 GET site2\\INDEX.HTM (3 bytes)",
      "     text/html",
  };
  EXPECT_EQ(ts.console.lines, expected);

  // Without /DEBUG only the request line; without a Host header no host line.
  server().commandLine.clear();
  ts.console.lines.clear();
  Fetch("GET /missing HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ts.console.lines,
            std::vector<std::string>{"[01-01-2026 00:00:00] 127.0.0.1 GET 404.HTM (15 bytes)"});
}

TEST_F(HandleHttpRequestTest, CreatesAMissingErrorPageEmpty) {
  std::remove((ts.dir.path() + "/404.HTM").c_str());
  EXPECT_EQ(Fetch("GET /missing HTTP/1.0\r\n\r\n"), GetAnswer("404 File Not Found", "text/html", ""));
  EXPECT_TRUE(ts.dir.Exists("404.HTM"));
  EXPECT_EQ(ts.dir.Read("404.HTM"), "");
}

TEST_F(HandleHttpRequestTest, LeavesTheSlotSendingWithTheUpperCasedRequest) {
  server().config.pktlen = 4;
  ts.net.SetPacketLength(4);
  TestClient client;
  Open(client, "get /index.htm HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); }));
  EXPECT_EQ(slot().filePath, "htdocs\\INDEX.HTM");
  EXPECT_EQ(slot().filePos, 5);  // the first 4 bytes went with the header
  EXPECT_EQ(slot().fileLength, static_cast<std::int64_t>(kHome.size()));
  EXPECT_EQ(slot().request, "GET /INDEX.HTM HTTP/1.1\r\nHOST: H\r\n\r\n");
  EXPECT_EQ(ReadUntilClosed(client), GetAnswer("200 OK", "text/html", kHome));
}

TEST_F(HandleHttpRequestTest, RefusesOtherMethodsWithTheEscapedPage) {
  const std::string kTail =
      "</pre><hr><i>TARNWICK v1.1 RC1 - Multisession DOS web server - see the server's README\r\n";
  struct Case {
    std::string_view request, echoed;
  };
  const Case kCases[] = {
      {"PUT / HTTP/1.1\r\nHost: <b>&amp;</b>\r\n\r\n",
       "PUT / HTTP/1.1\r\nHost: &lt;b&gt;&amp;amp;&lt;/b&gt;\r\n\r\n"},
      // HEAD needs its blank too.
      {"HEADX / HTTP/1.1\r\n\r\n", "HEADX / HTTP/1.1\r\n\r\n"},
      {"POST /<x> HTTP/1.1\r\n\r\n", "POST /&lt;x&gt; HTTP/1.1\r\n\r\n"},
      // A stray line before the request line: not "GET ".
      {"\r\nGET / HTTP/1.1\r\n\r\n", "\r\nGET / HTTP/1.1\r\n\r\n"},
      {"GETX / HTTP/1.1\r\n\r\n", "GETX / HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    std::string expected =
        "HTTP/1.1 501 Method Not Implemented\r\nContent-type: text/html\r\nConnection: close\r\n\r\n"
        "<h2>Malformed header!</h2>Only <b><i>GET</i></b> is supported.<hr><pre>" +
        std::string(c.echoed) + kTail;
    EXPECT_EQ(Fetch(c.request), expected) << c.request;
    EXPECT_TRUE(PassUntilIdle()) << c.request;
  }
  EXPECT_TRUE(ts.console.lines.empty());  // nothing is logged for a 501
}

TEST_F(HandleHttpRequestTest, RefusedPostWithABodyGetsItsWholePage) {
  // The body is never read; the close must still deliver the page, not reset it.
  std::string request = "POST /form HTTP/1.1\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'b');
  TestClient client;
  Open(client, request);
  std::string answer = ReadUntilClosed(client);
  EXPECT_EQ(answer.rfind("HTTP/1.1 501 Method Not Implemented\r\n", 0), 0u);
  EXPECT_NE(answer.find("see the server's README\r\n"), std::string::npos) << answer.size();
}

// A file time with a fraction of a second, which no date shows.
constexpr timespec kFileTime = {784111777, 900000000};
constexpr std::string_view kFileDate = "Sun, 06 Nov 1994 08:49:37 GMT";

class HttpFileAnswerTest : public HandleHttpRequestTest {
 protected:
  HttpFileAnswerTest() {
    ts.dir.Write("htdocs/digits.txt", "0123456789");
    Date("htdocs/digits.txt");
    Date("htdocs/style.css");
  }
  void Date(std::string_view relative) {
    const timespec times[2] = {kFileTime, kFileTime};
    std::string path = ts.dir.path() + "/" + std::string(relative);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << relative;
  }
  std::string Now() { return FormatHttpDate(ts.clock.UtcSeconds()); }
  // The answer to a byte range first..last of digits.txt.
  std::string Partial(int first, int last) {
    std::string body = std::string("0123456789").substr(static_cast<std::size_t>(first),
                                                         static_cast<std::size_t>(last - first + 1));
    return "HTTP/1.1 206 Partial Content\r\n" + std::string(kServerHeader) +
           "\r\nContent-type: text/plain\r\nContent-length: " + std::to_string(body.size()) +
           "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
           "/10\r\nLast-Modified: " + std::string(kFileDate) + "\r\nAccept-Ranges: bytes\r\nDate: " + Now() +
           "\r\nConnection: close\r\n\r\n" + body;
  }
};

TEST_F(HttpFileAnswerTest, HeadSendsTheHeaderOfGetWithoutTheBody) {
  // Each request after its method: the answers of both, the body left out.
  const std::string_view kRests[] = {
      " / HTTP/1.0\r\n\r\n",
      " /digits.txt HTTP/1.1\r\nHost: h\r\n\r\n",
      " /digits.txt HTTP/1.1\r\nRange: bytes=2-5\r\n\r\n",
      " /digits.txt HTTP/1.1\r\nRange: bytes=20-\r\n\r\n",
      " /style.css HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
      " /docs HTTP/1.1\r\nHost: h:81\r\n\r\n",
      " /missing.htm HTTP/1.1\r\n\r\n",
  };
  for (std::string_view rest : kRests) {
    std::string get = Fetch("GET" + std::string(rest));
    std::size_t headerEnd = get.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << rest;
    EXPECT_EQ(Fetch("HEAD" + std::string(rest)), get.substr(0, headerEnd + 4)) << rest;
    EXPECT_EQ(Fetch("head" + std::string(rest)), get.substr(0, headerEnd + 4)) << rest;
    EXPECT_TRUE(PassUntilIdle()) << rest;
  }
  // Logged as a GET is, with its own method.
  ts.console.lines.clear();
  Fetch("HEAD /digits.txt HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ts.console.lines,
            std::vector<std::string>{"[01-01-2026 00:00:00] 127.0.0.1 HEAD htdocs\\DIGITS.TXT (10 bytes)"});
}

TEST_F(HttpFileAnswerTest, DatesTheFileAndAnswersACopyNotOlderWith304) {
  EXPECT_EQ(Fetch("GET /style.css HTTP/1.1\r\n\r\n"), GetAnswerAt("200 OK", "text/css", "p{}", kFileDate, Now()));
  const std::string notModified = "HTTP/1.1 304 Not Modified\r\n" + std::string(kServerHeader) +
                                  "\r\nLast-Modified: " + std::string(kFileDate) + "\r\nDate: " + Now() +
                                  "\r\nConnection: close\r\n\r\n";
  const std::string whole = GetAnswerAt("200 OK", "text/css", "p{}", kFileDate, Now());
  struct Case {
    std::string_view headers;
    bool notModified;
  };
  const Case kCases[] = {
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"if-modified-since:Sun, 06 Nov 1994 08:49:38 GMT", true},  // later
      {"If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"If-Modified-Since: Sun Nov  6 08:49:37 1994", true},
      {"Range: bytes=0-0\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", true},  // before the range
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT", false},  // a second older
      {"If-Modified-Since: yesterday", false},
      {"X-Note: If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", false},  // not at a line start
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fetch("GET /style.css HTTP/1.1\r\n" + std::string(c.headers) + "\r\n\r\n"),
              c.notModified ? notModified : whole)
        << c.headers;
  }
  // The error page and a redirect carry no dates and are never "not modified".
  EXPECT_EQ(Fetch("GET /missing HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 2094 08:49:37 GMT\r\n\r\n"),
            GetAnswer("404 File Not Found", "text/html", kMissing));
}

TEST_F(HttpFileAnswerTest, AnswersOneByteRangeWith206Or416) {
  const std::string whole = GetAnswerAt("200 OK", "text/plain", "0123456789", kFileDate, Now());
  const std::string unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable\r\n" + std::string(kServerHeader) +
                                    "\r\nContent-length: 0\r\nContent-Range: bytes */10\r\nDate: " + Now() +
                                    "\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string_view headers;
    std::string answer;
  };
  const Case kCases[] = {
      {"Range: bytes=2-5", Partial(2, 5)},
      {"range:bytes=7-", Partial(7, 9)},
      {"Range: bytes=-3", Partial(7, 9)},
      {"Range: bytes=-30", Partial(0, 9)},
      {"Range: bytes=8-100", Partial(8, 9)},
      {"Range: bytes=10-", unsatisfiable},
      {"Range: bytes=1-2,4-5", whole},
      {"Range: bytes=x", whole},
      {"X-Range: bytes=2-5", whole},
      // If-Range: the range only while the file is the version named.
      {"If-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\nRange: bytes=2-5", Partial(2, 5)},
      {"If-Range: Sun, 06 Nov 1994 08:49:38 GMT\r\nRange: bytes=2-5", whole},
      {"If-Range: \"v1\"\r\nRange: bytes=2-5", whole},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fetch("GET /digits.txt HTTP/1.1\r\n" + std::string(c.headers) + "\r\n\r\n"), c.answer) << c.headers;
  }
  // A range of the error page or of a redirect's index is not served.
  EXPECT_EQ(Fetch("GET /missing HTTP/1.1\r\nRange: bytes=2-5\r\n\r\n"),
            GetAnswer("404 File Not Found", "text/html", kMissing));
}

TEST_F(HttpFileAnswerTest, StreamsARangeChunkByChunkToItsLastByte) {
  server().config.pktlen = 4;
  ts.net.SetPacketLength(4);
  ts.dir.Write("htdocs/letters.txt", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  TestClient client;
  Open(client, "GET /letters.txt HTTP/1.1\r\nRange: bytes=3-16\r\n\r\n");
  ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); }));
  EXPECT_EQ(slot().filePos, 8);      // bytes 3 to 6 went with the header
  EXPECT_EQ(slot().fileLength, 17);  // the last one to send is byte 16
  std::string answer = ReadUntilClosed(client);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "DEFGHIJKLMNOPQ");
  EXPECT_NE(answer.find("\r\nContent-length: 14\r\nContent-Range: bytes 3-16/26\r\n"), std::string::npos);
}

TEST_F(HttpFileAnswerTest, DecodesPercentEscapesBeforeMappingThePath) {
  ts.dir.Write("htdocs/my notes.txt", "notes");
  ts.dir.Write("htdocs/a+b.txt", "plus");
  ts.dir.Write("htdocs/%2e.txt", "literal");
  ts.dir.Write("htdocs/my docs/index.htm", "in docs");
  // Names inside the root that no decoded path may reach: a control byte,
  // and a component that reads as a drive.
  ts.dir.Write("htdocs/a\x01b.txt", "control");
  ts.dir.Write("htdocs/c:/index.htm", "drive");
  struct Case {
    std::string_view path, status, type, body;
  };
  const Case kCases[] = {
      {"/my%20notes.txt", "200 OK", "text/plain", "notes"},
      {"/%6D%79%20Notes.TXT", "200 OK", "text/plain", "notes"},
      {"/a+b.txt", "200 OK", "text/plain", "plus"},  // "+" is no blank in a path
      {"/a%2Bb.txt", "200 OK", "text/plain", "plus"},
      {"/%252e.txt", "200 OK", "text/plain", "literal"},  // decoded once: a name, not a dot
      {"/docs%2fIndex.htm", "200 OK", "text/html", kDocs},
      {"/docs%5cIndex.htm", "200 OK", "text/html", kDocs},
      {"/my%20docs", "301 Moved Permanently\r\nLocation: http:///my%20docs/", "text/html", "in docs"},
      // Refused after decoding: "..", NUL, control bytes, a drive, bad escapes.
      {"/%2e%2e/404.HTM", "404 File Not Found", "text/html", kMissing},
      {"/docs/%2E%2e%2findex.htm", "404 File Not Found", "text/html", kMissing},
      {"/%2e%2e%5chtdocs2%5cx", "404 File Not Found", "text/html", kMissing},
      {"/file.%2etxt", "404 File Not Found", "text/html", kMissing},
      {"/my%20notes.txt%00.htm", "404 File Not Found", "text/html", kMissing},
      {"/index.htm%00", "404 File Not Found", "text/html", kMissing},
      {"/docs%0d%0aX:%20y", "404 File Not Found", "text/html", kMissing},
      {"/a%01b.txt", "404 File Not Found", "text/html", kMissing},
      {"/c%3a/index.htm", "404 File Not Found", "text/html", kMissing},
      {"/c:/index.htm", "404 File Not Found", "text/html", kMissing},
      {"/docs/C%3A%5cindex.htm", "404 File Not Found", "text/html", kMissing},
      {"/%252e%252e/index.htm", "404 File Not Found", "text/html", kMissing},
      {"/index.htm%", "404 File Not Found", "text/html", kMissing},
      {"/index%2.htm", "404 File Not Found", "text/html", kMissing},
      {"/index%zz.htm", "404 File Not Found", "text/html", kMissing},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Fetch("GET " + std::string(c.path) + " HTTP/1.1\r\n\r\n"), GetAnswer(c.status, c.type, c.body))
        << c.path;
  }
}

}  // namespace
}  // namespace tarnwick::testing
