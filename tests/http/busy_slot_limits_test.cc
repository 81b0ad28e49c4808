// The HTTP slots under pressure, on a whole server with the real driver on
// loopback and a fake clock: slots held by silent clients, by one address or
// by downloads nobody reads give way to a waiting client, and only while one
// waits.
#include "http/busy_slot_limits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/http/http_fixture.h"
#include "tests/support/ftp_session.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kRequest = "GET /small.txt HTTP/1.0\r\n\r\n";

class BusySlotLimitsTest : public HttpFixture {
 protected:
  // Two slots, both rules as given.
  void Start(int busyLimit, int share) {
    server().config.lastHttpSlot = 1;
    server().config.httpbusylimit = static_cast<std::int16_t>(busyLimit);
    server().config.httpshare = static_cast<std::int16_t>(share);
    ts.dir.Write("htdocs/SMALL.TXT", "small");
    ts.dir.Write("404.HTM", "missing");
    ts.Listen();
  }

  // Two holders from `source`, each seen established by its slot.
  void Hold(std::vector<std::unique_ptr<DataClient>>& holders, const char* source, std::string_view sent = "") {
    for (int i = 0; i < 2; ++i) {
      holders.push_back(std::make_unique<DataClient>());
      if (!sent.empty()) holders.back()->SetReceiveBuffer(4096);
      ASSERT_TRUE(holders.back()->Connect(port(), source));
      if (!sent.empty()) holders.back()->Send(sent);
    }
    ASSERT_TRUE(ts.PassUntil([&] {
      return slot(0).lastStatus == kStateEstablished && slot(1).lastStatus == kStateEstablished;
    }));
  }

  // Passes for `seconds` of real time; whether `client` got its whole answer.
  bool Answered(DataClient& client, double seconds = 1) {
    std::string received;
    ts.PassUntil([&] {
      received += client.ReadAvailable();
      return client.PeerClosed();
    }, seconds);
    return received == GetAnswer("200 OK", "unknown", "small");
  }

  int HoldersClosed(std::vector<std::unique_ptr<DataClient>>& holders) {
    int closed = 0;
    for (auto& holder : holders) {
      holder->ReadAvailable();
      closed += holder->PeerClosed() ? 1 : 0;
    }
    return closed;
  }
};

TEST_F(BusySlotLimitsTest, ASilentClientGivesWayAfterTheShortLimitOnlyWhileAnotherWaits) {
  Start(5, 0);
  std::vector<std::unique_ptr<DataClient>> holders;
  Hold(holders, "127.0.0.1");
  // Nobody waits: the short limit does not apply.
  ts.clock.Advance(10);
  ts.PassUntil([] { return false; }, 0.2);
  EXPECT_EQ(HoldersClosed(holders), 0);

  DataClient waiting;
  ASSERT_TRUE(waiting.Connect(port()));
  waiting.Send(kRequest);
  EXPECT_TRUE(Answered(waiting));
  // One client waited, so one slot gave way.
  EXPECT_EQ(HoldersClosed(holders), 1);
}

TEST_F(BusySlotLimitsTest, AClientWithinTheShortLimitKeepsItsSlot) {
  Start(5, 0);
  std::vector<std::unique_ptr<DataClient>> holders;
  Hold(holders, "127.0.0.1");
  ts.clock.Advance(4);
  DataClient waiting;
  ASSERT_TRUE(waiting.Connect(port()));
  waiting.Send(kRequest);
  EXPECT_FALSE(Answered(waiting, 0.3));
  EXPECT_EQ(HoldersClosed(holders), 0);
  ts.clock.Advance(1.5);
  EXPECT_TRUE(Answered(waiting));
}

TEST_F(BusySlotLimitsTest, AnAddressOverItsShareGivesWayToAClientFromAnother) {
  Start(0, 1);
  std::vector<std::unique_ptr<DataClient>> holders;
  Hold(holders, "127.0.0.2");
  if (HasFatalFailure()) GTEST_SKIP() << "cannot bind 127.0.0.2";
  // Another client from the same address: no share is exceeded against it.
  DataClient same;
  ASSERT_TRUE(same.Connect(port(), "127.0.0.2"));
  same.Send(kRequest);
  EXPECT_FALSE(Answered(same, 0.3));
  EXPECT_EQ(HoldersClosed(holders), 0);
  // One from elsewhere: the surplus slot of 127.0.0.2 gives way at once.
  same.Close();
  DataClient other;
  ASSERT_TRUE(other.Connect(port(), "127.0.0.1"));
  other.Send(kRequest);
  EXPECT_TRUE(ts.PassUntil([&] { return HoldersClosed(holders) == 1; }, 1));
  EXPECT_TRUE(Answered(other));
  EXPECT_EQ(HoldersClosed(holders), 1);
}

TEST_F(BusySlotLimitsTest, ADownloadNobodyReadsGivesWayAfterTheShortLimit) {
  server().config.pktlen = 32000;
  Start(5, 0);
  ts.dir.Write("htdocs/BIG.BIN", std::string(32 << 20, 'b'));
  std::vector<std::unique_ptr<DataClient>> holders;
  Hold(holders, "127.0.0.1", "GET /big.bin HTTP/1.0\r\n\r\n");
  // The kernel's buffers fill; then no chunk can go.
  bool stalled = false;
  for (int round = 0; round < 40 && !stalled; ++round) {
    std::int64_t before = slot(0).filePos + slot(1).filePos;
    ts.PassUntil([] { return false; }, 0.3);
    stalled = slot(0).filePos + slot(1).filePos == before;
  }
  ASSERT_TRUE(stalled);
  ASSERT_FALSE(slot(0).filePath.empty());
  ASSERT_FALSE(slot(1).filePath.empty());
  ts.clock.Advance(10);
  ts.PassUntil([] { return false; }, 0.2);
  EXPECT_FALSE(slot(0).filePath.empty());  // nobody waits: the download stays
  DataClient waiting;
  ASSERT_TRUE(waiting.Connect(port()));
  waiting.Send(kRequest);
  EXPECT_TRUE(Answered(waiting));
}

}  // namespace
}  // namespace tarnwick::testing
