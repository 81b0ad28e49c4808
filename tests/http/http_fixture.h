// A whole server with HTTP slots only, and helpers that drive raw clients
// against it: fetch an answer whole, or run passes until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_date.h"
#include "http/serve_http_slot.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {

constexpr std::string_view kServerHeader = "Server: Tarnwick/1.0 (MS-DOS or compatible host)";

// The bytes of a GET answer: status (one or two lines), three headers; for
// a 200 the file's date `lastModified`, range support and the date `now`;
// Connection: close; body.
inline std::string GetAnswerAt(std::string_view status, std::string_view type, std::string_view body,
                               std::string_view lastModified, std::string_view now) {
  std::string answer = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(kServerHeader) +
                       "\r\nContent-type: " + std::string(type) + "\r\nContent-length: " +
                       std::to_string(body.size()) + "\r\n";
  if (status.substr(0, 3) == "200") {
    answer += "Last-Modified: " + std::string(lastModified) + "\r\nAccept-Ranges: bytes\r\nDate: " +
              std::string(now) + "\r\n";
  }
  return answer + "Connection: close\r\n\r\n" + std::string(body);
}

class HttpFixture : public ::testing::Test {
 protected:
  HttpFixture() {
    server().config.lastFtpSlot = -1;  // no FTP listeners: only HTTP slots are served
    server().config.docroot = "htdocs";
    server().fastMode = true;          // log lines land in console.lines
    ts.dir.MakeDirectory("htdocs");
  }

  // GetAnswerAt at the fake clock's time, which is also the date of every
  // file a test writes: no file is dated later than the answer, and the
  // fake clock stands in 2026, before any file written now.
  std::string GetAnswer(std::string_view status, std::string_view type, std::string_view body) {
    std::string now = FormatHttpDate(ts.clock.UtcSeconds());
    return GetAnswerAt(status, type, body, now, now);
  }

  Server& server() { return ts.server; }
  HttpSlot& slot(int index = 0) { return server().httpSlots[static_cast<std::size_t>(index)]; }
  int port() { return server().config.porthttp; }

  // One pass of the HTTP slots as the loop runs it; whether any slot asked
  // for the next pass at once instead of the idle wait.
  bool PassAsksForMore() {
    bool more = false;
    for (int i = 0; i <= server().config.lastHttpSlot; ++i) more = ServeHttpSlot(server(), i) || more;
    ts.driver.SendWritten();
    return more;
  }

  // Connects a client and sends `request` (may be empty).
  void Open(TestClient& client, std::string_view request) {
    ASSERT_TRUE(client.Connect(port()));
    if (!request.empty()) client.Send(request);
  }

  // Passes until the server has closed `client`; everything it received.
  // Passes run back to back while the server has work; otherwise the driver
  // waits (bounded) for its sockets or the client's.
  std::string ReadUntilClosed(TestClient& client, double seconds = 10) {
    std::string received;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      bool more = PassAsksForMore();
      received += client.ReadAvailable();
      if (client.PeerClosed()) break;
      if (!more) ts.driver.WaitForActivity(2, client.descriptor());
    }
    return received;
  }

  // One request on a fresh connection, answered whole.
  std::string Fetch(std::string_view request) {
    TestClient client;
    EXPECT_TRUE(client.Connect(port()));
    client.Send(request);
    std::string answer = ReadUntilClosed(client);
    EXPECT_TRUE(client.PeerClosed()) << request;
    return answer;
  }

  // Runs passes until the slot is idle again (listening, nothing to send).
  bool PassUntilIdle(int index = 0, double seconds = 5) {
    return ts.PassUntil([&] {
      return ts.net.TcpStatus(slot(index).handle) == kStateListening && slot(index).filePath.empty() &&
             slot(index).request.empty();
    }, seconds);
  }

  TestServer ts;
};

}  // namespace tarnwick::testing
