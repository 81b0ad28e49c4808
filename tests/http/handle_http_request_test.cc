#include "http/handle_http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
      {"HEAD / HTTP/1.1\r\nHost: <b>&amp;</b>\r\n\r\n",
       "HEAD / HTTP/1.1\r\nHost: &lt;b&gt;&amp;amp;&lt;/b&gt;\r\n\r\n"},
      {"POST /<x> HTTP/1.1\r\n\r\n", "POST /&lt;x&gt; HTTP/1.1\r\n\r\n"},
      // A stray line before the request line: not "GET ".
      {"\r\nGET / HTTP/1.1\r\n\r\n", "\r\nGET / HTTP/1.1\r\n\r\n"},
      {"GETX / HTTP/1.1\r\n\r\n", "GETX / HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    std::string expected =
        "HTTP/1.1 501 Method Not Implemented\r\nContent-type: text/html\r\n\r\n"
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

}  // namespace
}  // namespace tarnwick::testing
