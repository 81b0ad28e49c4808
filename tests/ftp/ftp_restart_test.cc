// REST before RETR and STOR on a whole server with the emulated driver on
// 127.0.0.1: where the transfer starts, what the file keeps, the ends of
// the range, and that any other command clears the restart point.
#include "ftp/ftp_restart.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ftp_session.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kDownloadDone = "226 Closing data connection. Requested file action successful.";
constexpr std::string_view kUploadDone = "226 Closed data connection. Requested file action was successful.";
constexpr std::string_view kPastEnd = "554 Requested action not taken: invalid REST parameter.";
const std::string kContent = "0123456789";

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.server.config.lastHttpSlot = -1;
    ts.server.config.lastFtpSlot = 0;
    ts.server.users = {FtpUser{"test", "secret", "rwdn", "FTP"}};
    ts.dir.Write("FTP/file.bin", kContent);
    ts.Listen();
    ASSERT_TRUE(session.Login());
  }

  // RETR over a passive connection after the lines before it; what arrived.
  std::string Retrieve(std::string_view restart, std::string_view last = kDownloadDone) {
    DataClient data;
    session.Passive(data);
    if (!restart.empty()) {
      EXPECT_EQ(session.Command(restart).substr(0, 4), "350 ") << restart;
    }
    EXPECT_EQ(session.Command("RETR file.bin"), "150 File status okay.") << restart;
    std::string got = session.ReceiveAll(data);
    EXPECT_EQ(session.Reply(), last) << restart;
    return got;
  }

  FtpSlot& Slot() { return ts.server.ftpSlots[0]; }

  TestServer ts;
  FtpSession session{ts};
};

TEST_F(RestartTest, RestTakesWholeNumbersOnly) {
  EXPECT_EQ(session.Command("REST 4"), "350 Restarting at 4. Send STORE or RETRIEVE to initiate transfer");
  EXPECT_EQ(session.Command("REST 0"), "350 Restarting at 0. Send STORE or RETRIEVE to initiate transfer");
  EXPECT_EQ(session.Command("REST 999999999999999999"),
            "350 Restarting at 999999999999999999. Send STORE or RETRIEVE to initiate transfer");
  for (std::string_view bad : {"", "-1", "1.5", "x", "1e3", "9999999999999999999"}) {
    EXPECT_EQ(session.Command("REST " + std::string(bad)), "501 Syntax error in parameters or arguments.") << bad;
  }
}

TEST_F(RestartTest, RetrStartsAtTheRestartPoint) {
  struct Case {
    std::string restart, received;
  };
  const Case kCases[] = {
      {"REST 4", "456789"}, {"REST 0", kContent}, {"REST 9", "9"}, {"REST 10", ""}, {"", kContent}};
  for (const Case& c : kCases) EXPECT_EQ(Retrieve(c.restart), c.received) << c.restart;
  // Large files: the position is 64-bit and the chunks follow on.
  std::string big(300000, 'b');
  big[123456] = 'X';
  ts.dir.Write("FTP/file.bin", big);
  EXPECT_TRUE(Retrieve("REST 123456") == big.substr(123456));
}

TEST_F(RestartTest, ARestartPastTheEndIsRefusedBeforeAny150) {
  EXPECT_EQ(session.Command("PASV").substr(0, 4), "227 ");
  session.Command("REST 11");
  EXPECT_EQ(session.Command("RETR file.bin"), kPastEnd);
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  // The point is gone with that RETR: the next one sends everything.
  EXPECT_EQ(Retrieve(""), kContent);
}

TEST_F(RestartTest, AnyOtherCommandClearsTheRestartPoint) {
  for (std::string_view between : {"NOOP", "SIZE file.bin", "TYPE I", "PWD", "RETR missing"}) {
    session.Command("REST 5");
    session.Command(between);
    EXPECT_EQ(Retrieve(""), kContent) << between;
  }
}

TEST_F(RestartTest, StorKeepsTheBytesBeforeTheRestartPoint) {
  struct Case {
    std::string restart, sent, stored;
  };
  const Case kCases[] = {
      {"REST 4", "abc", "0123abc"},            // the bytes after the upload are gone
      {"REST 10", "abc", "0123456789abc"},     // at the end: a resumed upload
      {"REST 0", "abc", "abc"},
      {"", "abc", "abc"},
  };
  for (const Case& c : kCases) {
    ts.dir.Write("FTP/file.bin", kContent);
    DataClient data;
    session.Passive(data);
    if (!c.restart.empty()) session.Command(c.restart);
    EXPECT_EQ(session.Command("STOR file.bin"), "150 File status okay. (PASV mode)") << c.restart;
    data.Send(c.sent);
    data.Close();
    EXPECT_EQ(session.Reply(), kUploadDone) << c.restart;
    EXPECT_EQ(ts.dir.Read("FTP/file.bin"), c.stored) << c.restart;
  }
  ts.dir.Write("FTP/file.bin", kContent);
  session.Command("REST 11");
  EXPECT_EQ(session.Command("STOR file.bin"), kPastEnd);
  EXPECT_EQ(ts.dir.Read("FTP/file.bin"), kContent);
  // APPE always appends; REST does not carry over to it.
  DataClient data;
  session.Passive(data);
  session.Command("REST 2");
  EXPECT_EQ(session.Command("APPE file.bin"), "150 File status okay. (PASV mode)");
  data.Send("z");
  data.Close();
  EXPECT_EQ(session.Reply(), kUploadDone);
  EXPECT_EQ(ts.dir.Read("FTP/file.bin"), kContent + "z");
}

}  // namespace
}  // namespace tarnwick::testing
