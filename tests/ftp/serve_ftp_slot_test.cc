/*
 * Runs FTP control sessions against a test server and compares the replies, the slot's fields and
 * the log with exact expected text. A test usually connects or logs in through the fixture, sends
 * command text, waits for a reply, and then reads the slot to see what the server kept. Time
 * limits are tested by moving the server's clock, which has a time of day that can be set apart
 * from the elapsed time. Tests with several clients in a row wait until the slot is new again,
 * while tests with two clients at once first raise lastFtpSlot to 1. The packing of the welcome
 * message is checked directly, without a connection.
 */
#include "ftp/serve_ftp_slot.h"

#include <gtest/gtest.h>

#include <string>

#include "ftp/send_greeting.h"
#include "host/password_hash.h"
#include "net/text_helpers.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

using ServeFtpSlotTest = FtpSessionTest;

// Builds the part of the greeting that follows the lines of MESSAGE.FTP. There is no blank after
// "after" because any blank has to come from NumberText: the test with a time-out of -1 expects
// "after-1 minutes".
std::string GreetingTail(SocketHandle handle, int timeout = 5) {
  return "220-You are connected on global handle #" + PlainDigits(handle) +
         "\r\n220-Your IP address is 127.0.0.1\r\n220 You will be disconnected after" + NumberText(timeout) +
         " minutes of inactivity.\r\n";
}

TEST_F(ServeFtpSlotTest, GreetsWithOnlyTheThreeLinesForAnEmptyMessage) {
  TestClient client;
  std::string greeting = Connect(client);
  EXPECT_EQ(greeting, GreetingTail(Slot().controlHandle));
  EXPECT_EQ(Slot().state, FtpState::kAwaitingLogin);
  EXPECT_EQ(Slot().transferType, TransferType::kAscii);
  EXPECT_EQ(Slot().statusText, "127.0.0.1 - Client logging in");
  // The log counts slots from 1, so slot 0 appears as socket #1, while the greeting shows the
  // control handle, which is a different number.
  EXPECT_TRUE(Logged("[01-01-2026 10:00:45] New FTP connection from 127.0.0.1 on socket #1")) << LogLines().size();
}

TEST_F(ServeFtpSlotTest, GreetsWithEveryLineOfALongMessage) {
  std::string message, expected;
  // The expected lines add up to 13,893 bytes (9 of 12, 90 of 13, 900 of 14 and one of 15), far
  // more than one block of 1400, so the greeting can't pass by fitting a single block.
  for (int i = 1; i <= 1000; ++i) {
    message += "line " + PlainDigits(i) + "\r\n";
    expected += "220-line " + PlainDigits(i) + "\r\n";
  }
  ts.dir.Write("MESSAGE.FTP", message);
  ts.server.config.timeoutftp = 7;
  TestClient client;
  std::string greeting = Connect(client);
  EXPECT_EQ(greeting, expected + GreetingTail(Slot().controlHandle, 7));
}

TEST_F(ServeFtpSlotTest, ReadsTheMessageAfreshForEveryClient) {
  // Two slots are needed because the first client stays connected while the second one is greeted.
  ts.server.config.lastFtpSlot = 1;
  TestClient first, second;
  Connect(first);
  // Written only after the first client has its greeting, so a message read once and kept would
  // fail here. The text also has a bare line feed and no line end at its close, yet both lines
  // must come out with CR LF; each is 11 characters, hence the 22 below.
  ts.dir.Write("MESSAGE.FTP", "Hello\nthere");
  EXPECT_EQ(Connect(second).substr(0, 22), "220-Hello\r\n220-there\r\n");
}

TEST(PackWelcomeLinesTest, KeepsEveryBlockWithinTheLimit) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back("short line " + PlainDigits(i));
  std::vector<WelcomeSend> sends = PackWelcomeLines(lines);
  // Without a second block the limit check in the loop would prove little, so the test stops here
  // if everything fitted into one.
  ASSERT_GT(sends.size(), 1u);
  std::string joined;
  for (const WelcomeSend& send : sends) {
    // A send with asLine false carries its own line ends, which is why the joined texts must equal
    // the prefixed lines exactly, with none lost, repeated or split differently.
    EXPECT_FALSE(send.asLine);
    EXPECT_LE(send.text.size(), kGreetingBlockLimit);
    joined += send.text;
  }
  std::string expected;
  for (const std::string& line : lines) expected += "220-" + line + "\r\n";
  EXPECT_EQ(joined, expected);

  // A line of exactly 1394 characters still fits an empty block; one longer
  // goes alone by SendLine when the block is empty, and heads the next block
  // otherwise.
  std::string fits(1394, 'f'), alone(1395, 'a'), heads(2000, 'h');
  // The prefix takes 4 characters and the line end 2, so 1394 + 6 = 1400 is exactly the limit.
  sends = PackWelcomeLines({fits});
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].text.size(), kGreetingBlockLimit);
  // With 1395 + 6 = 1401 the first line is over the limit and goes out as a line, its text without
  // CR LF. Then "x" opens a block, the 2006 characters of the next line don't fit behind it, and
  // they form a block that is itself over the limit. Nothing fits after that, so "y" starts the
  // fourth send.
  sends = PackWelcomeLines({alone, "x", heads, "y"});
  ASSERT_EQ(sends.size(), 4u);
  EXPECT_TRUE(sends[0].asLine);
  EXPECT_EQ(sends[0].text, "220-" + alone);
  EXPECT_EQ(sends[1].text, "220-x\r\n");
  EXPECT_FALSE(sends[2].asLine);
  EXPECT_EQ(sends[2].text, "220-" + heads + "\r\n");
  EXPECT_EQ(sends[3].text, "220-y\r\n");
  EXPECT_TRUE(PackWelcomeLines({}).empty());
}

TEST_F(ServeFtpSlotTest, UserAndPassFollowTheLoginTable) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Connect(client);
  EXPECT_EQ(Ask(client, "PASS secret"), "530 Please tell me who you are.\r\n");
  // An empty name gets the usual 331 reply, with two blanks where the name would stand, but it
  // doesn't count as a name: the PASS that follows is still told to say who it is.
  EXPECT_EQ(Ask(client, "USER"), "331 User  OK. Password required.\r\n");
  EXPECT_EQ(Ask(client, "PASS secret"), "530 Please tell me who you are.\r\n");
  EXPECT_EQ(Ask(client, "NOOP"), "530 Not logged in.\r\n");
  EXPECT_EQ(Ask(client, "ACCT x"),
            "230-The ACCT command is obsoleted, and this is a dummy message.\r\n"
            "230 You still must give a USER and PASS command to log in!\r\n");
  EXPECT_EQ(Slot().state, FtpState::kAwaitingLogin);
  // The verb is taken in any case and the name is lowered before it is looked up and echoed, while
  // the log keeps it as typed. The password keeps its case, so "Secret" is refused below.
  EXPECT_EQ(Ask(client, "user Bob"), "331 User bob OK. Password required.\r\n");
  EXPECT_TRUE(Logged("] FTP socket #1: USER Bob"));
  EXPECT_EQ(Ask(client, "PASS Secret"), "530 Login authentication failed.\r\n");
  EXPECT_EQ(Ask(client, "PASS secret"), "230 OK. Current directory is /\r\n");
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  EXPECT_EQ(Slot().rootDir, "ftproot");
  EXPECT_EQ(Slot().permissions, "rw");
  EXPECT_EQ(Slot().currentDir, "\\");
  // Only "Secret" counts as a failure. The two PASS commands sent without a name don't, and the
  // successful login doesn't set the count back to 0.
  EXPECT_EQ(Slot().failedLogins, 1);
  // The password shows nowhere: only the mask.
  EXPECT_TRUE(Logged("] FTP socket #1: PASS ********"));
  // Leaving out the first letter makes one search cover both "secret" and "Secret".
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("ecret"), std::string::npos) << line;
  EXPECT_EQ(Slot().statusText, "127.0.0.1 - PASS ********");
}

// Each case logs in as a new client and checks which of the accounts was chosen by its root
// directory, since the reply alone can't tell two accounts of one name apart.
TEST_F(ServeFtpSlotTest, AcceptsTheRightAccount) {
  struct Case {
    std::string user, password;
    std::string reply, root;
  };
  // The order of these calls matters, because the hashed account is read back below as users[3]. A
  // password of "*" accepts anything, even nothing, and two accounts may share a name, in which
  // case the password decides between them.
  AddUser("anon", "*", "r", "anonroot");
  AddUser("twin", "one", "r", "first");
  AddUser("twin", "two", "r", "second");
  AddUser("hash", HashPassword("p4ss word"), "r", "hashed");
  AddUser("dots", "a..b", "r", "dotted");
  AddUser("", "", "r", "nameless");
  ASSERT_TRUE(IsPasswordHash(ts.server.users[3].password)) << ts.server.users[3].password;
  // Sending the stored hash itself as the password must fail, or a copy of the user table would be
  // enough to log in. The nameless account can't be used either, although its name and password
  // both match.
  const Case kCases[] = {
      {"anon", "anything", "230 ", "anonroot"},
      {"anon", "", "230 ", "anonroot"},
      {"twin", "two", "230 ", "second"},
      {"twin", "one", "230 ", "first"},
      {"hash", "p4ss word", "230 ", "hashed"},
      {"hash", "p4ss", "530 ", ""},
      {"hash", ts.server.users[3].password, "530 ", ""},
      // ".." is removed from the argument, so this password can never be given.
      {"dots", "a..b", "530 ", ""},
      {"", "", "530 ", ""},
  };
  for (const Case& c : kCases) {
    TestClient client;
    Connect(client);
    Ask(client, "USER " + c.user);
    std::string reply = Ask(client, "PASS " + c.password);
    EXPECT_EQ(reply.substr(0, 4), c.reply) << c.user << " " << c.password;
    if (!c.root.empty()) {
      EXPECT_EQ(Slot().rootDir, c.root) << c.user;
    }
    Ask(client, "QUIT");
    // The next client needs this slot, so the loop waits until it is new again.
    ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2);
  }
  EXPECT_FALSE(Logged("p4ss"));
}

TEST_F(ServeFtpSlotTest, ThreeRefusedPasswordsEndTheSession) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Connect(client);
  Ask(client, "USER bob");
  EXPECT_EQ(Ask(client, "PASS a"), "530 Login authentication failed.\r\n");
  EXPECT_EQ(Ask(client, "PASS b"), "530 Login authentication failed.\r\n");
  // The refusal and the goodbye may arrive in separate reads, so the pieces are joined before the
  // whole text is compared.
  std::string last = Ask(client, "PASS c");
  last += Await(client, "221 Goodbye.\r\n");
  EXPECT_EQ(last, "530 Login authentication failed.\r\n221-Too many incorrect login attempts!\r\n221 Goodbye.\r\n");
  // The server doesn't send "never", so this wait runs its full time and lets the close reach the
  // client.
  Await(client, "never", 2);
  EXPECT_TRUE(client.PeerClosed());
}

TEST_F(ServeFtpSlotTest, QuitEndsTheSessionInEveryState) {
  AddUser("bob", "secret", "rw");
  struct Case {
    std::string before, quit;
  };
  // Before the greeting, before login (with and without CR, any case,
  // more letters after it), and logged in.
  const Case kCases[] = {{"", "quit\r\n"}, {"greet", "QUIT"}, {"greet", "quite\r\n"}, {"login", "Quit\r\n"}};
  ts.Listen();
  for (const Case& c : kCases) {
    TestClient client;
    ASSERT_TRUE(client.Connect(ts.server.config.portftp));
    std::string got;
    if (c.before.empty()) {
      client.Send(c.quit);
      got = Await(client, "221 Goodbye.\r\n");
      EXPECT_EQ(got, "221 Goodbye.\r\n") << c.quit;
    } else {
      Await(client, " minutes of inactivity.\r\n");
      if (c.before == "login") {
        Ask(client, "USER bob");
        ASSERT_EQ(Ask(client, "PASS secret").substr(0, 4), "230 ");
      }
      client.Send(c.quit);
      got = Await(client, "221 Goodbye.\r\n");
      EXPECT_EQ(got, "221 Goodbye.\r\n") << c.quit;
    }
    Await(client, "never", 1);
    EXPECT_TRUE(client.PeerClosed()) << c.quit;
    // The slot is recycled and logged, ready for the next client.
    ts.PassUntil([&] { return Slot().state == FtpState::kNew && Slot().statusText == "No connection"; }, 2);
    EXPECT_TRUE(Logged("] FTP socket #1: Connection closed")) << c.quit;
    // Clears the log so that the next case can't be satisfied by this case's "Connection closed"
    // line.
    ts.console.lines.clear();
  }
}

TEST_F(ServeFtpSlotTest, TakesOneLinePerPass) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Login(client);
  client.Send("NOOP\rQUIT\r");
  std::string got;
  bool more = false;
  // Stops at the pass whose reply to NOOP was seen, so that QUIT is still waiting in the buffer
  // and `more` holds that pass's answer. The bound of 2000 ends the loop if no reply ever comes.
  for (int pass = 0; pass < 2000 && got.find("200") == std::string::npos; ++pass) {
    more = FtpPassAsksForMore(ts);
    got += client.ReadAvailable();
    if (got.find("200") == std::string::npos) ts.driver.WaitForActivity(2, -1);
  }
  EXPECT_EQ(got, "200 Acknowledged NOOP.\r\n");
  EXPECT_EQ(Slot().commandBuffer, "QUIT\r");
  EXPECT_TRUE(more) << "the waiting line asks for the next pass";
  // This single pass takes the QUIT. With the buffer used up it no longer asks for another pass.
  EXPECT_FALSE(FtpPassAsksForMore(ts));
  EXPECT_EQ(Slot().state, FtpState::kClosing);
  EXPECT_EQ(Await(client, "221 Goodbye.\r\n"), "221 Goodbye.\r\n");
}

TEST_F(ServeFtpSlotTest, LinesEndedByLineFeedAloneAreNeverTaken) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Connect(client);
  client.Send("USER bob\nPASS secret\n");
  EXPECT_EQ(Await(client, "never", 0.5), "");
  // Line feeds are dropped on the way into the buffer, so the two lines run together. The same
  // rule keeps the LF of a CR LF pair from ending up in front of the next command.
  EXPECT_EQ(Slot().commandBuffer, "USER bobPASS secret");
}

// The idle time-out is measured on the monotonic clock from the last
// activity; the stamps keep the clock value of the deadline.
TEST_F(ServeFtpSlotTest, IdleTimeOutFallsDueAfterTheIdleMinutes) {
  ts.server.config.timeoutlogin = 0;  // the idle clock alone, before any login
  const std::string kIdleReply =
      "221-Your idle time has exceeded the maximum allowed by this server.\r\n221 Goodbye.\r\n";
  struct Case {
    int timeout;
    double notYet, due;  // seconds after the greeting
  };
  const Case kCases[] = {
      {5, 285, 300},       // last activity 10:00:45: a pass at 10:05:30 keeps it, 10:05:45 drops it
      {5, 299.5, 330},     // a first pass past the deadline minute still drops it
      {61, 3659, 3660},    // a time-out of an hour or more
      {90, 5399, 5400},
  };
  for (const Case& c : kCases) {
    TestServer& s = ts;
    s.server.config.timeoutftp = static_cast<std::int16_t>(c.timeout);
    // Every case starts from the same time of day, which the expected idleSecond of 45 relies on.
    s.clock.SetTimeOfDay(10, 0, 45);
    TestClient client;
    Connect(client);
    EXPECT_EQ(Slot().idleMinute, MinuteOfDay(s.clock, static_cast<std::int16_t>(c.timeout))) << c.timeout;
    EXPECT_EQ(Slot().idleSecond, 45);
    s.clock.Advance(c.notYet);
    s.Pass(3);
    EXPECT_EQ(client.ReadAvailable(), "") << c.timeout;
    EXPECT_NE(Slot().state, FtpState::kClosing) << c.timeout;
    // Advances by the difference only, so the total since the greeting is exactly `due`: 285 + 15
    // = 300 in the first case.
    s.clock.Advance(c.due - c.notYet);
    EXPECT_EQ(Await(client, "221 Goodbye.\r\n"), kIdleReply) << c.timeout;
    EXPECT_EQ(Slot().state, FtpState::kClosing);
    s.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2);
    s.Pass(2);
  }
}

TEST_F(ServeFtpSlotTest, IdleTimeOutHoldsAcrossMidnightAndClockChanges) {
  ts.server.config.timeoutlogin = 0;  // the idle clock alone, before any login
  TestClient client;
  ts.clock.SetTimeOfDay(23, 58, 30);
  Connect(client);
  // 299 seconds after 23:58:30 it is 00:03:29, past midnight but one second short of five minutes,
  // so the session must still be there.
  ts.clock.Advance(299);
  ts.Pass(2);
  EXPECT_EQ(Slot().state, FtpState::kAwaitingLogin);
  ts.clock.Advance(1);  // 00:03:30
  EXPECT_NE(Await(client, "221 Goodbye.\r\n").find("221 Goodbye."), std::string::npos);
  ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2);

  // The wall clock set back by an hour moves no deadline.
  TestClient second;
  ts.clock.SetTimeOfDay(12, 0, 0);
  Connect(second);
  // The deadline was set at 12:00:00 for five minutes later. After the change and 300 more seconds
  // the wall clock shows only 11:05, so a comparison with the time of day would keep the client
  // for another hour.
  ts.clock.SetTimeOfDay(11, 0, 0);
  ts.clock.Advance(300);
  EXPECT_NE(Await(second, "221 Goodbye.\r\n").find("221 Goodbye."), std::string::npos);
}

TEST_F(ServeFtpSlotTest, ReceivedTextRestartsTheIdleClock) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Login(client);
  ts.clock.Advance(240);
  EXPECT_EQ(Ask(client, "NOOP"), "200 Acknowledged NOOP.\r\n");
  ts.clock.Advance(240);  // 8 minutes after the greeting, 4 after the NOOP
  ts.Pass(3);
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  // Now 240 + 60 = 300 seconds have passed since the NOOP, which makes the session due again.
  ts.clock.Advance(60);
  EXPECT_NE(Await(client, "221 Goodbye.\r\n").find("221-Your idle time"), std::string::npos);
}

TEST_F(ServeFtpSlotTest, TimeOutZeroDropsAtTheFirstPassAfterTheGreeting) {
  ts.server.config.timeoutftp = 0;
  TestClient client;
  ts.Listen();
  ASSERT_TRUE(client.Connect(ts.server.config.portftp));
  std::string got = Await(client, "221 Goodbye.\r\n");
  // The handle is read after the goodbye, so this relies on the slot still holding it while the
  // connection closes.
  EXPECT_EQ(got, GreetingTail(Slot().controlHandle, 0) +
                     "221-Your idle time has exceeded the maximum allowed by this server.\r\n221 Goodbye.\r\n");
}

TEST_F(ServeFtpSlotTest, NegativeTimeOutNeverDrops) {
  ts.server.config.timeoutlogin = 0;  // the idle clock alone, before any login
  ts.server.config.timeoutftp = -1;
  TestClient client;
  std::string greeting = Connect(client);
  EXPECT_NE(greeting.find("220 You will be disconnected after-1 minutes of inactivity."), std::string::npos);
  ts.clock.Advance(10 * 3600);
  ts.Pass(3);
  EXPECT_EQ(client.ReadAvailable(), "");
  EXPECT_EQ(Slot().state, FtpState::kAwaitingLogin);
}

// A client that sends text without a CR is closed when its buffer reaches
// the bound, which it never passes; the other session goes on.
TEST_F(ServeFtpSlotTest, ClosesAClientWhoseBufferReachesTheBound) {
  AddUser("bob", "secret", "rw");
  ts.server.config.lastFtpSlot = 1;
  TestClient flood, other;
  Connect(flood);
  Login(other);
  // Either slot may have taken either client.
  const int floodSlot = Slot(0).state == FtpState::kAwaitingLogin ? 0 : 1;
  ASSERT_EQ(Slot(1 - floodSlot).state, FtpState::kLoggedIn);
  const std::string chunk(64 * 1024, 'A');
  std::string got;
  std::size_t largest = 0;
  for (int sent = 0; sent < 16 && !flood.PeerClosed(); ++sent) {
    flood.Send(chunk);
    // Measures the buffer after every pass rather than once per chunk, so that a short peak above
    // the bound would be seen.
    for (int pass = 0; pass < 20; ++pass) {
      ts.Pass();
      largest = std::max(largest, Slot(floodSlot).commandBuffer.size());
      got += flood.ReadAvailable();
    }
  }
  got += Await(flood, "never", 2);
  EXPECT_LE(largest, kMaxCommandBuffer);
  EXPECT_NE(got.find("500 Command line too long.\r\n"), std::string::npos) << got.substr(0, 200);
  EXPECT_TRUE(flood.PeerClosed());
  EXPECT_EQ(Ask(other, "NOOP"), "200 Acknowledged NOOP.\r\n");
}

TEST_F(ServeFtpSlotTest, ClosesAClientThatSendsLinesFasterThanOneAPass) {
  AddUser("bob", "secret", "rw");
  TestClient client;
  Login(client);
  std::string lines;
  // Every line here is complete, but a pass removes only one, 5 characters once the LF is dropped,
  // while a read can bring in many. The buffer therefore grows to the bound even though the client
  // sends valid commands.
  for (int i = 0; i < 3000; ++i) lines += "NOOP\r\n";
  client.Send(lines);
  std::string got = Await(client, "500 Command line too long.\r\n");
  EXPECT_NE(got.find("200 Acknowledged NOOP.\r\n"), std::string::npos);
  EXPECT_NE(got.find("500 Command line too long.\r\n"), std::string::npos);
  Await(client, "never", 1);
  EXPECT_TRUE(client.PeerClosed());
}

}  // namespace
}  // namespace tarnwick::testing
