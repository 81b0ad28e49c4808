// The time to log in, on the fake clock: whatever a client sends, a session
// that has not logged in within timeoutlogin seconds is ended.
#include "ftp/login_clock.h"

#include <gtest/gtest.h>

#include <string>

#include "host/password_hash.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

using LoginClockTest = FtpSessionTest;

constexpr std::string_view kLoginGoodbye = "421 Login time exceeded. Closing control connection.\r\n";

TEST_F(LoginClockTest, ASessionThatKeepsTalkingButNeverLogsInIsEnded) {
  AddUser("bob", "secret", "rw");
  struct Case {
    std::int16_t timeoutlogin;
    bool logsIn;
    double endedBy;  // seconds, in steps of 20 up to 120; 0: never
  };
  const Case kCases[] = {
      {60, false, 60},   // NOOP every 20 s does not restart it
      {30, false, 40},
      {60, true, 0},     // logged in in time: only the idle time-out counts
      {0, false, 0},     // 0 or less: no limit
      {-5, false, 0},
  };
  for (const Case& c : kCases) {
    ts.server.config.timeoutlogin = c.timeoutlogin;
    TestClient client;
    Connect(client);
    if (c.logsIn) {
      Ask(client, "USER bob");
      ASSERT_EQ(Ask(client, "PASS secret").substr(0, 4), "230 ");
    }
    double ended = 0;
    for (double elapsed = 20; elapsed <= 120 && ended == 0; elapsed += 20) {
      ts.clock.Advance(20);
      std::string reply = Ask(client, "NOOP");
      if (reply.find("421 ") != std::string::npos) {
        EXPECT_EQ(reply, kLoginGoodbye) << c.timeoutlogin;
        ended = elapsed;
      } else {
        EXPECT_EQ(reply, c.logsIn ? "200 Acknowledged NOOP.\r\n" : "530 Not logged in.\r\n") << c.timeoutlogin;
      }
    }
    EXPECT_EQ(ended, c.endedBy) << c.timeoutlogin << " " << c.logsIn;
    if (c.endedBy > 0) {
      Await(client, "never", 0.5);
      EXPECT_TRUE(client.PeerClosed()) << c.timeoutlogin;
      EXPECT_TRUE(Logged("] FTP socket #1: Login time exceeded"));
    } else {
      Ask(client, "QUIT");
    }
    ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2)) << c.timeoutlogin;
    ts.console.lines.clear();
  }
}

TEST_F(LoginClockTest, ThePassesAloneEndAWaitingSessionAndItsPasswordCheck) {
  AddUser("hash", HashPassword("p4ss"), "r");
  ts.passwords.holdAnswers = true;
  TestClient client;
  Connect(client);
  Ask(client, "USER hash");
  client.Send("PASS p4ss\r\n");
  ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kCheckingPassword; }, 2));
  ts.clock.Advance(59.5);
  EXPECT_EQ(Await(client, "\r\n", 0.2), "");
  ts.clock.Advance(0.5);
  EXPECT_EQ(Await(client, "\r\n"), kLoginGoodbye);
  ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2));
  EXPECT_EQ(ts.passwords.Outstanding(), 0u);
}

}  // namespace
}  // namespace tarnwick::testing
