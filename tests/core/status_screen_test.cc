/*
 * Checks the text screen of 25 rows by 80 columns that DrawStatusScreen builds from the server's
 * state: a header in row 1, eight slot rows, a separator in row 10 and fifteen message lines below
 * it. The tests set configuration, slots or messages on a TestServer, draw, and read rows and
 * cells back from the screen the test console received last. The server's statusView decides
 * whether rows 2 to 9 show HTTP or FTP slots. The fixture makes a new server for each test, so no
 * setting carries over.
 */
#include "core/status_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "core/server.h"
#include "net/text_helpers.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TestServer;

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

const std::string kRule = "\xCD\xCD\xCD";
// Three bytes of code 205 at each end and 74 characters between them make 80. The FTP text only
// swaps the two protocol names, so its length is the same.
const std::string kHttpSeparator = kRule + " Active HTTP sessions displayed above; Press the tab key to switch to FTP " + kRule;
const std::string kFtpSeparator = kRule + " Active FTP sessions displayed above; Press the tab key to switch to HTTP " + kRule;

class StatusScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.server.config.porthttp = 8080;
    // Two seconds before the year ends, so a small advance rolls the date and the time over
    // together.
    t.clock.SetDate(12, 31, 2026);
    t.clock.SetTimeOfDay(23, 59, 58);
  }
  // Returns a reference to the console's lastScreen, which the next draw replaces, so rows of an
  // earlier draw must be checked or copied before drawing again.
  const Screen& Drawn() {
    DrawStatusScreen(t.server);
    return t.console.lastScreen;
  }
  std::string OwnAddress() const {
    // IpToText takes the address as raw bytes in a string_view, hence the cast; the view borrows
    // the driver's bytes and is used only within this call.
    const auto& a = t.net.driverInfo().ownAddress;
    return IpToText(std::string_view(reinterpret_cast<const char*>(a.data()), a.size()));
  }
  TestServer t;
};

TEST_F(StatusScreenTest, HeaderIsAddressAndPortInSixtyThenDateAndTime) {
  t.Listen();
  // Set again after Listen, so that the expected 8080 holds whatever port Listen leaves in the
  // setting.
  t.server.config.porthttp = 8080;  // the header shows the setting
  t.server.config.myip = "10,9,8,7";  // never shown: the driver's own address is
  const Screen& screen = Drawn();
  std::string left = " IP: " + OwnAddress() + " Port: 8080";
  // The left part is filled to 60 columns; the date, a blank, the time and a last blank add 10 + 1
  // + 8 + 1, which makes 80.
  std::string expected = left + std::string(60 - left.size(), ' ') + "12-31-2026" + " " + "23:59:58" + " ";
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(screen.RowText(1), expected);
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screen.Cell(1, column).foreground, kBlack) << column;
    EXPECT_EQ(screen.Cell(1, column).background, kLightGrey) << column;
    EXPECT_EQ(screen.Cell(2, column).foreground, kLightGrey) << column;
    EXPECT_EQ(screen.Cell(2, column).background, kBlack) << column;
  }
  // The FTP view shows the same header, HTTP port included.
  t.server.statusView = kViewFtp;
  EXPECT_EQ(Drawn().RowText(1), expected);
  // The clock moves on from one draw to the next.
  t.clock.Advance(3);
  EXPECT_EQ(Drawn().RowText(1).substr(60), "01-01-2027 00:00:01 ");
}

TEST_F(StatusScreenTest, HttpRowsForDefaultAndThreeSlots) {
  struct Case {
    std::int16_t lastHttpSlot;
    int enabled;
  };
  // lastHttpSlot is a zero-based index, so 7 enables eight slots, 2 enables three and -1 none.
  // Slot k, counted from 1 on the screen, is drawn in row k + 1, below the header.
  for (Case c : {Case{7, 8}, Case{2, 3}, Case{-1, 0}}) {
    t.server.config.lastHttpSlot = c.lastHttpSlot;
    const Screen& screen = Drawn();
    for (int k = 1; k <= 8; ++k) {
      std::string expected = NumberText(k);
      expected += k <= c.enabled ? ": No connection" : ": Disabled";
      EXPECT_EQ(screen.RowText(k + 1), Padded(expected)) << "last " << c.lastHttpSlot << " slot " << k;
    }
    EXPECT_EQ(screen.RowText(10), kHttpSeparator);
  }
}

TEST_F(StatusScreenTest, SeparatorsAreEightyBytesWithCode205) {
  ASSERT_EQ(kHttpSeparator.size(), 80u);
  ASSERT_EQ(kFtpSeparator.size(), 80u);
  EXPECT_EQ(Drawn().RowText(10), kHttpSeparator);
  EXPECT_EQ(Drawn().Cell(10, 1).code, 205);
  t.server.statusView = kViewFtp;
  EXPECT_EQ(Drawn().RowText(10), kFtpSeparator);
  EXPECT_EQ(Drawn().Cell(10, 80).code, 205);
}

TEST_F(StatusScreenTest, FtpViewShowsStatusTextOrDisabled) {
  t.server.statusView = kViewFtp;
  // Index 4 is the last enabled slot, shown as 5 in row 6. Index 6 lies above it, so its text must
  // give way to "Disabled" in row 8.
  t.server.config.lastFtpSlot = 4;
  t.server.ftpSlots[1].statusText = "127.0.0.1 logged in as anonymous";
  t.server.ftpSlots[6].statusText = "not shown";  // above lastFtpSlot
  const Screen& screen = Drawn();
  EXPECT_EQ(screen.RowText(2), Padded(" 1: No connection"));
  EXPECT_EQ(screen.RowText(3), Padded(" 2: 127.0.0.1 logged in as anonymous"));
  EXPECT_EQ(screen.RowText(6), Padded(" 5: No connection"));
  EXPECT_EQ(screen.RowText(7), Padded(" 6: Disabled"));
  EXPECT_EQ(screen.RowText(8), Padded(" 7: Disabled"));
}

TEST_F(StatusScreenTest, BusyHttpRowShowsPathPositionLengthAndPeer) {
  t.Listen();
  HttpSlot& slot = t.server.httpSlots[2];
  slot.filePath = "htdocs\\INDEX.HTM";
  slot.filePos = 1451;
  slot.fileLength = 20000;
  // The slot's connection only listens: no peer yet.
  EXPECT_EQ(Drawn().RowText(4), Padded(" 3: htdocs\\INDEX.HTM 1451/20000 (0.0.0.0)"));
  // The command line is looked at when drawing, and /DEBUG adds the connection's state: 1 while it
  // listens, 4 once it is established, as the next test shows.
  t.server.commandLine = "/DEBUG";
  EXPECT_EQ(Drawn().RowText(4), Padded(" 3: htdocs\\INDEX.HTM 1451/20000 (0.0.0.0) state 1"));
  // A busy row wins over "Disabled"; a long path is cut at column 80.
  t.server.commandLine.clear();
  t.server.config.lastHttpSlot = 0;
  slot.filePath = std::string(90, 'p');
  // The number and its colon take 4 columns, which leaves 76 of the 90 path characters; position,
  // length and peer no longer fit.
  EXPECT_EQ(Drawn().RowText(4), " 3: " + std::string(76, 'p'));
}

TEST_F(StatusScreenTest, BusyRowOfAnEstablishedConnectionShowsItsPeerAndState) {
  t.server.config.lastFtpSlot = -1;
  t.Listen();
  testing::TestClient client;
  ASSERT_TRUE(client.Connect(t.server.config.porthttp));
  // The client lands on one of the listening slots; find it.
  int busy = -1;
  for (int i = 0; i < 1000 && busy < 0; ++i) {
    for (int k = 0; k < 8 && busy < 0; ++k) {
      if (t.net.TcpStatus(t.server.httpSlots[static_cast<std::size_t>(k)].handle) == kStateEstablished) busy = k;
    }
    if (busy < 0) t.driver.WaitForActivity(5, -1);
  }
  ASSERT_GE(busy, 0);
  HttpSlot& slot = t.server.httpSlots[static_cast<std::size_t>(busy)];
  slot.filePath = "htdocs\\BIG.ISO";
  slot.filePos = 3000000001LL;  // past 32 bits
  slot.fileLength = 4400000000LL;
  // busy is zero-based: index 0 prints as 1 and is drawn in row 2.
  const std::string start = NumberText(busy + 1) + ": htdocs\\BIG.ISO 3000000001/4400000000 (127.0.0.1)";
  EXPECT_EQ(Drawn().RowText(busy + 2), Padded(start));
  t.server.commandLine = "/DEBUG";
  EXPECT_EQ(Drawn().RowText(busy + 2), Padded(start + " state 4"));
}

TEST_F(StatusScreenTest, MessageLinesOneToFifteenOnRowsElevenToTwentyFive) {
  for (int i = 0; i < 16; ++i) t.server.messageArea.lines[static_cast<std::size_t>(i)] = Padded("line " + std::to_string(i));
  const Screen& screen = Drawn();
  for (int row = 11; row <= 25; ++row) EXPECT_EQ(screen.RowText(row), Padded("line " + std::to_string(row - 10)));
  // Lines never written are code 0 (blank cells).
  TestServer fresh;
  DrawStatusScreen(fresh.server);
  EXPECT_EQ(fresh.console.lastScreen.RowText(25), std::string(80, '\0'));
}

TEST_F(StatusScreenTest, FastModeDrawsNothing) {
  t.server.fastMode = true;
  DrawStatusScreen(t.server);
  EXPECT_EQ(t.console.presentCount, 0);
  // The count of presents alone would miss a draw into the server's own screen that was never
  // shown.
  EXPECT_EQ(t.server.screen.version(), 0u);
}

}  // namespace
}  // namespace tarnwick
