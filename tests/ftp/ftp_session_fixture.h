// A server with FTP slots only, a FakeClock and plain log lines, and the
// helpers the control-session tests share: connect and read the greeting,
// log in, send a line and collect the reply (the waits and the reading of
// replies are those of tests/support/ftp_session.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/server.h"
#include "ftp/serve_ftp_slot.h"
#include "tests/support/ftp_session.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {

// One pass of the FTP slots as the loop runs it; whether any slot asked for
// the next pass at once instead of the idle wait.
inline bool FtpPassAsksForMore(TestServer& ts) {
  bool more = false;
  for (int i = 0; i <= ts.server.config.lastFtpSlot; ++i) more = ServeFtpSlot(ts.server, i) || more;
  ts.driver.SendWritten();
  return more;
}

class FtpSessionTest : public ::testing::Test {
 protected:
  FtpSessionTest() {
    ts.server.fastMode = true;  // log lines go to the console as plain lines
    ts.server.config.lastHttpSlot = -1;
    // One slot, so every client lands on slot 0; a test that needs two
    // sessions at once asks for a second slot before its first Connect.
    ts.server.config.lastFtpSlot = 0;
    ts.clock.SetTimeOfDay(10, 0, 45);
    ts.dir.Write("MESSAGE.FTP", "");
    ts.dir.MakeDirectory("ftproot");
  }

  FtpSlot& Slot(int index = 0) { return ts.server.ftpSlots[static_cast<std::size_t>(index)]; }

  void AddUser(std::string name, std::string password, std::string permissions, std::string root = "ftproot") {
    ts.server.users.push_back(FtpUser{std::move(name), std::move(password), std::move(permissions), std::move(root)});
  }

  // Passes until `marker` has arrived (or the client was closed); all that
  // arrived.
  std::string Await(TestClient& client, std::string_view marker, double seconds = 5) {
    return AwaitText(ts, client, marker, seconds);
  }

  // Connects (listening first when needed) and returns the greeting.
  std::string Connect(TestClient& client) {
    if (!listening_) {
      ts.Listen();
      listening_ = true;
    }
    EXPECT_TRUE(client.Connect(ts.server.config.portftp));
    return Await(client, " minutes of inactivity.\r\n");
  }

  // The reply to one line: everything up to the first line whose fourth
  // character is a blank (the last line of a reply).
  std::string Ask(TestClient& client, std::string_view line) { return AskReply(ts, client, line); }

  void Login(TestClient& client, std::string_view user = "bob", std::string_view password = "secret") {
    Connect(client);
    ASSERT_EQ(Ask(client, "USER " + std::string(user)).substr(0, 4), "331 ");
    ASSERT_EQ(Ask(client, "PASS " + std::string(password)).substr(0, 4), "230 ");
  }

  // The plain log lines printed so far.
  const std::vector<std::string>& LogLines() const { return ts.console.lines; }
  bool Logged(std::string_view text) const {
    for (const std::string& line : ts.console.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TestServer ts;

 private:
  bool listening_ = false;
};

}  // namespace tarnwick::testing
