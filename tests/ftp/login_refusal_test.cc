// Refused logins from an address that failed too often, on the fake clock.
#include "ftp/login_refusal.h"

#include <gtest/gtest.h>

#include <string>

#include "host/password_hash.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

// Failed logins on slot 0, with limits low enough that two wrong passwords shut the address out.
// One account has a plain password and one a hashed one, since only the hashed kind goes to the
// password service and moves its counter.
class LoginRefusalTest : public FtpSessionTest {
 protected:
  LoginRefusalTest() {
    ts.server.config.loginfailures = 2;
    ts.server.config.loginwindow = 60;
    ts.server.config.logindelay = 2;
    // 0 takes away the login time limit, so only the refusals decide when a session gets its
    // answer.
    ts.server.config.timeoutlogin = 0;
    AddUser("bob", "secret", "rw");
    AddUser("hash", HashPassword("p4ss"), "r");
  }

  void StartLogin(TestClient& client, std::string_view user) {
    Connect(client);
    ASSERT_EQ(Ask(client, "USER " + std::string(user)).substr(0, 4), "331 ");
  }

  // The fixture has a single slot, so the next client is greeted only once slot 0 is back to kNew.
  void EndSession(TestClient& client) {
    client.Close();
    ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2));
  }

  int RefusalLines() const {
    int count = 0;
    for (const std::string& line : LogLines()) count += line.find("FTP logins from") != std::string::npos ? 1 : 0;
    return count;
  }
};

TEST_F(LoginRefusalTest, AfterTheFailuresEveryAttemptWaitsForItsRefusalUntilTheWindowEnds) {
  TestClient first;
  StartLogin(first, "bob");
  EXPECT_EQ(Ask(first, "PASS a"), "530 Login authentication failed.\r\n");
  EXPECT_EQ(RefusalLines(), 0);
  EXPECT_EQ(Ask(first, "PASS b"), "530 Login authentication failed.\r\n");
  EXPECT_TRUE(Logged("] FTP logins from 127.0.0.1 refused for 60 s after 2 failures"));
  EndSession(first);

  // The right password too is refused now, and only after the delay; a
  // hashed one is not even checked.
  for (std::string_view user : {"bob", "hash"}) {
    TestClient client;
    StartLogin(client, user);
    int submitted = ts.passwords.submitted;
    client.Send(user == "bob" ? "PASS secret\r\nPWD\r\n" : "PASS p4ss\r\n");
    EXPECT_EQ(Await(client, "\r\n", 0.3), "") << user;
    EXPECT_EQ(Slot().state, FtpState::kRefusingLogin);
    // For bob a PWD has already been sent behind the PASS; if it counted as work, the loop would
    // run without its idle wait until the delay was over.
    EXPECT_FALSE(FtpPassAsksForMore(ts)) << "the waiting session is no work for the loop";
    // 1.9 s is just short of the 2 s logindelay and must bring nothing; the 0.1 s after it
    // completes the delay.
    ts.clock.Advance(1.9);
    EXPECT_EQ(Await(client, "\r\n", 0.2), "") << user;
    ts.clock.Advance(0.1);
    // The refused session goes on: bob's PWD is answered after the refusal, as from a client that
    // is not logged in.
    std::string expected = user == "bob" ? "530 Login authentication failed.\r\n530 Not logged in.\r\n"
                                         : "530 Login authentication failed.\r\n";
    EXPECT_EQ(Await(client, expected), expected) << user;
    EXPECT_EQ(ts.passwords.submitted, submitted) << user;
    EndSession(client);
  }
  EXPECT_EQ(RefusalLines(), 1) << "said once for the window";
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  // The window opened with the first failure; once it is over the
  // password is checked again.
  ts.clock.Advance(60);
  TestClient later;
  StartLogin(later, "bob");
  EXPECT_EQ(Ask(later, "PASS secret"), "230 OK. Current directory is /\r\n");
}

TEST_F(LoginRefusalTest, RefusalsCountTowardsTheSessionLimitAndTheSettingCanBeOff) {
  for (std::int16_t failures : {std::int16_t{2}, std::int16_t{0}}) {
    ts.server.config.loginfailures = failures;
    // Both rounds come from the same address, so without a fresh table the failures of the first
    // would carry over into the second.
    ts.server.loginFailures = LoginFailureTable{};
    ts.server.config.logindelay = 0;
    TestClient client;
    StartLogin(client, "bob");
    EXPECT_EQ(Ask(client, "PASS a"), "530 Login authentication failed.\r\n");
    EXPECT_EQ(Ask(client, "PASS b"), "530 Login authentication failed.\r\n");
    // With a limit of 2 the address is refused by now, so even the right password brings a third
    // 530, which ends the session. With 0 the same line logs in.
    std::string third = Ask(client, "PASS secret") + Await(client, "221 Goodbye.\r\n", 1);
    if (failures > 0) {
      EXPECT_EQ(third, "530 Login authentication failed.\r\n221-Too many incorrect login attempts!\r\n221 Goodbye.\r\n");
    } else {
      EXPECT_EQ(third, "230 OK. Current directory is /\r\n");
    }
    EndSession(client);
  }
}

}  // namespace
}  // namespace tarnwick::testing
