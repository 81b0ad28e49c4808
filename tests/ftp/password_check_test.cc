// PASS against hashed passwords through the password service (a fake that
// holds its answers until the test releases them).
#include <gtest/gtest.h>

#include <string>

#include "ftp/check_login.h"
#include "host/password_hash.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

// Logins on slot 0 with the fake service holding its answers, so a test can look at the session
// while a check is pending and choose the moment it ends.
class PasswordCheckTest : public FtpSessionTest {
 protected:
  PasswordCheckTest() { ts.passwords.holdAnswers = true; }

  // Connects and sends USER; the 331 is read.
  void StartLogin(TestClient& client, std::string_view user) {
    Connect(client);
    ASSERT_EQ(Ask(client, "USER " + std::string(user)).substr(0, 4), "331 ");
  }
};

TEST_F(PasswordCheckTest, TheSlotWaitsForTheAnswerAndLaterLinesKeepTheirOrder) {
  AddUser("hash", HashPassword("p4ss"), "r");
  TestClient client;
  StartLogin(client, "hash");
  client.Send("PASS p4ss\r\nPWD\r\nQUIT\r\n");
  // The marker never arrives, so the full 0.3 s of passes go by and a reply sent too early would
  // show up.
  std::string got = Await(client, "never", 0.3);
  EXPECT_EQ(got, "");
  EXPECT_EQ(Slot().state, FtpState::kCheckingPassword);
  // PASS has been taken out of the buffer; the lines behind it stay, each ended by a CR, to be run
  // after the answer.
  EXPECT_EQ(Slot().commandBuffer, "PWD\rQUIT\r");
  EXPECT_FALSE(FtpPassAsksForMore(ts)) << "waiting lines are no work while the check runs";
  EXPECT_TRUE(Logged("] FTP socket #1: PASS ********"));

  ts.passwords.ReleaseAnswers();
  got = Await(client, "221 Goodbye.\r\n");
  EXPECT_EQ(got, "230 OK. Current directory is /\r\n257 \"/\"\r\n221 Goodbye.\r\n");
  EXPECT_EQ(ts.passwords.submitted, 1);
}

TEST_F(PasswordCheckTest, OnlyHashesGoToTheServiceAndTheAnswerPicksTheAccount) {
  // Accounts of one name are tried in the order added: a hash goes to the service, a plain
  // password is compared without it, and * takes any password. So twin with "two" fails the hash
  // and lands in second, while star matches * before its hash is reached.
  AddUser("plain", "secret", "r", "plainroot");
  AddUser("twin", HashPassword("one"), "r", "first");
  AddUser("twin", "two", "r", "second");
  AddUser("open", HashPassword("own"), "r", "hashedroot");
  AddUser("open", "*", "r", "anyroot");
  AddUser("star", "*", "r", "starroot");
  AddUser("star", HashPassword("never checked"), "r", "late");
  struct Case {
    std::string user, password;
    bool checked;      // whether the service was asked
    std::string root;  // empty: refused
  };
  const Case kCases[] = {
      {"plain", "secret", false, "plainroot"}, {"plain", "Secret", false, ""},
      {"twin", "one", true, "first"},          {"twin", "two", true, "second"},
      {"twin", "three", true, ""},             {"open", "own", true, "hashedroot"},
      {"open", "other", true, "anyroot"},      {"star", "anything", false, "starroot"},
      {"nobody", "x", false, ""},
  };
  for (const Case& c : kCases) {
    TestClient client;
    StartLogin(client, c.user);
    int before = ts.passwords.submitted;
    client.Send("PASS " + c.password + "\r\n");
    // The result is ignored: a refused plain password leaves the state at kAwaitingLogin, and the
    // wait then just runs out.
    ts.PassUntil([&] { return Slot().state != FtpState::kAwaitingLogin; }, 0.3);
    EXPECT_EQ(ts.passwords.submitted - before, c.checked ? 1 : 0) << c.user << " " << c.password;
    ts.passwords.ReleaseAnswers();
    std::string reply = Await(client, "\r\n");
    EXPECT_EQ(reply.substr(0, 4), c.root.empty() ? "530 " : "230 ") << c.user << " " << c.password;
    if (!c.root.empty()) {
      EXPECT_EQ(Slot().rootDir, c.root) << c.user << " " << c.password;
    }
    Ask(client, "QUIT");
    // The single slot must be free again before the next case connects.
    ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2);
  }
}

TEST_F(PasswordCheckTest, ACheckWhoseSessionEndsIsCancelled) {
  AddUser("hash", HashPassword("p4ss"), "r");
  for (bool quitByIdleTimeOut : {false, true}) {
    TestClient client;
    StartLogin(client, "hash");
    client.Send("PASS p4ss\r\n");
    ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kCheckingPassword; }, 2));
    EXPECT_EQ(ts.passwords.Outstanding(), 1u);
    if (quitByIdleTimeOut) {
      // timeoutftp is in minutes; the extra second puts the clock past the idle limit while the
      // answer is still held.
      ts.clock.Advance(ts.server.config.timeoutftp * 60.0 + 1);
      EXPECT_NE(Await(client, "221 Goodbye.\r\n").find("221 Goodbye."), std::string::npos);
    } else {
      client.Close();
    }
    ASSERT_TRUE(ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2));
    // The check belongs to its session: left outstanding, its answer could arrive when the slot
    // already serves another client.
    EXPECT_EQ(ts.passwords.Outstanding(), 0u) << quitByIdleTimeOut;
  }
}

TEST_F(PasswordCheckTest, ThreeRefusalsThroughTheServiceEndTheSession) {
  AddUser("hash", HashPassword("p4ss"), "r");
  ts.passwords.holdAnswers = false;  // answered at once: the same pass replies
  TestClient client;
  StartLogin(client, "hash");
  EXPECT_EQ(Ask(client, "PASS a"), "530 Login authentication failed.\r\n");
  EXPECT_EQ(Ask(client, "PASS b"), "530 Login authentication failed.\r\n");
  std::string last = Ask(client, "PASS c") + Await(client, "221 Goodbye.\r\n");
  EXPECT_EQ(last, "530 Login authentication failed.\r\n221-Too many incorrect login attempts!\r\n221 Goodbye.\r\n");
  // All three passwords were really checked; the session limit acts on the third refusal, after
  // its own 530.
  EXPECT_EQ(ts.passwords.submitted, 3);
}

}  // namespace
}  // namespace tarnwick::testing
