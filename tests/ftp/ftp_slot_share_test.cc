// The share of FTP slots one address keeps while clients from another wait:
// which sessions give way (by hand-set slots), and the reply and the slot
// handed over on a whole server.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "ftp/ftp_slot_share.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr std::array<std::uint8_t, 4> kAddressA{127, 0, 0, 1};
constexpr std::array<std::uint8_t, 4> kAddressB{127, 0, 0, 2};

class FtpSlotShareTest : public FtpSessionTest {
 protected:
  // Slots 0 to 4 held by A (slot 3 in a download), slot 5 by B.
  void HoldSlots() {
    ts.server.config.lastFtpSlot = 5;
    struct Held {
      std::array<std::uint8_t, 4> peer;
      FtpState state;
      double idleDeadline;
    };
    const Held kHeld[] = {
        {kAddressA, FtpState::kLoggedIn, 100},     {kAddressA, FtpState::kLoggedIn, 300},
        {kAddressA, FtpState::kAwaitingLogin, 400}, {kAddressA, FtpState::kSending, 50},
        {kAddressA, FtpState::kLoggedIn, 200},     {kAddressB, FtpState::kAwaitingLogin, 10},
    };
    for (int i = 0; i < 6; ++i) {
      Slot(i).peer = kHeld[i].peer;
      Slot(i).state = kHeld[i].state;
      Slot(i).idleDeadline = kHeld[i].idleDeadline;
    }
  }

  // One pass's decisions in slot order, a slot that gives way saying
  // goodbye before the next is asked; the slots that gave way.
  std::set<int> GiveWay(int waiting, int waitingElsewhere) {
    std::set<int> closed;
    for (int i = 0; i <= ts.server.config.lastFtpSlot; ++i) {
      ConnectionStatus status;
      status.state = kStateEstablished;
      status.peer = Slot(i).peer;
      status.waiting = waiting;
      status.waitingElsewhere = Slot(i).peer == kAddressA ? waitingElsewhere : 0;
      if (FtpGivesWayToWaitingClients(ts.server, i, status)) {
        Slot(i).state = FtpState::kClosing;
        closed.insert(i);
      }
    }
    return closed;
  }
};

TEST_F(FtpSlotShareTest, TheSurplusGivesWayNotLoggedInFirstThenTheIdlestNeverATransfer) {
  struct Case {
    int share;
    int waiting;
    int waitingElsewhere;
    bool slot5Free;  // B's slot listens instead
    std::set<int> closed;
  };
  const Case kCases[] = {
      {2, 1, 1, false, {2}},           // not logged in first
      {2, 2, 2, false, {0, 2}},        // then the idlest logged-in session
      {2, 5, 5, false, {0, 2, 4}},     // never more than A's surplus; never the download
      {2, 3, 0, false, {}},            // only A's own clients wait
      {2, 0, 0, false, {}},            // nobody waits
      {0, 5, 5, false, {}},            // off
      {-1, 5, 5, false, {}},           // off
      {2, 1, 1, true, {}},             // a free slot takes the waiting client
      {2, 2, 2, true, {2}},            // and the others give way for the rest
      {4, 5, 5, false, {2}},           // a larger share
  };
  for (const Case& c : kCases) {
    HoldSlots();
    ts.server.config.ftpshare = static_cast<std::int16_t>(c.share);
    if (c.slot5Free) Slot(5).peer = {};
    EXPECT_EQ(GiveWay(c.waiting, c.waitingElsewhere), c.closed)
        << c.share << " " << c.waiting << " " << c.waitingElsewhere << " " << c.slot5Free;
  }
}

TEST_F(FtpSlotShareTest, AWaitingClientFromAnotherAddressGetsTheSurplusSlot) {
  ts.server.config.lastFtpSlot = 1;
  ts.server.config.ftpshare = 1;
  AddUser("bob", "secret", "r");
  TestClient loggedIn;
  Login(loggedIn);
  TestClient greeted;
  ASSERT_NE(Connect(greeted).find("220"), std::string::npos);
  // A client from the same address waits: no share is exceeded against it.
  TestClient same;
  ASSERT_TRUE(same.Connect(ts.server.config.portftp, "127.0.0.1"));
  EXPECT_EQ(Await(same, "\r\n", 0.3), "");
  EXPECT_FALSE(greeted.PeerClosed());
  same.Close();
  // One from elsewhere: the session that has not logged in gives way.
  TestClient other;
  if (!other.Connect(ts.server.config.portftp, "127.0.0.2")) GTEST_SKIP() << "cannot bind 127.0.0.2";
  EXPECT_NE(Await(other, " minutes of inactivity.\r\n").find("220"), std::string::npos);
  EXPECT_EQ(Await(greeted, "\r\n"), "421 Too many connections from your address; try again later.\r\n");
  EXPECT_TRUE(Logged("Too many connections from one address"));
  EXPECT_EQ(Ask(loggedIn, "NOOP"), "200 Acknowledged NOOP.\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
