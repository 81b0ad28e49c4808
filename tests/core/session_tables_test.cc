/*
 * Checks how HTTP and FTP slots are emptied between uses: which fields a clear resets, which ones
 * survive it, and that recycling an HTTP slot also replaces its connection with a new listener.
 * The clear tests first fill the fields with values that differ from the cleared ones, so a field
 * that is skipped or wrongly reset shows up. The recycle test goes through the driver with a
 * connecting client, so the server has to listen before the client can reach it.
 */
#include "core/session_tables.h"

#include <gtest/gtest.h>

#include "core/server.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TestClient;
using testing::TestServer;

TEST(SessionTablesTest, ClearHttpSlotEmptiesTheTransferAndKeepsTheConnection) {
  TestServer t;
  HttpSlot& slot = t.server.httpSlots[3];
  slot.connectTime = 123;
  slot.connectMonotonic = 45.5;
  slot.lastStatus = 4;
  slot.handle = 9;
  slot.filePath = "C:\\WEB\\A.HTM";
  slot.filePos = 5000000001LL;
  slot.request = "GET / HTTP/1.1\r\n";
  slot.fileLength = 6000000000LL;
  // The neighbouring slot gets a request of its own to show that clearing index 3 leaves index 2
  // alone.
  HttpSlot& other = t.server.httpSlots[2];
  other.request = "untouched";
  ClearHttpSlot(t.server, 3);
  EXPECT_EQ(slot.filePath, "");
  EXPECT_EQ(slot.filePos, 0);
  EXPECT_EQ(slot.request, "");
  EXPECT_EQ(slot.fileLength, 0);
  EXPECT_EQ(slot.connectTime, 123);
  EXPECT_EQ(slot.connectMonotonic, 45.5);
  EXPECT_EQ(slot.lastStatus, 4);
  EXPECT_EQ(slot.handle, 9);
  EXPECT_EQ(other.request, "untouched");
}

TEST(SessionTablesTest, FreshFtpSlotHasNoDataConnectionAndNoIdleTimeOut) {
  FtpSlot slot;
  EXPECT_EQ(slot.statusText, "No connection");
  EXPECT_EQ(slot.dataHandle, kNoConnection);
  EXPECT_EQ(slot.idleMinute, -1);
  EXPECT_EQ(slot.state, FtpState::kNew);
}

TEST(SessionTablesTest, ClearFtpSlotEndsTheSessionAndKeepsWhatTheNextOneInherits) {
  TestServer t;
  FtpSlot& slot = t.server.ftpSlots[5];
  slot.statusText = "alice: RETR big.iso";
  slot.controlHandle = 12;
  slot.state = FtpState::kSending;
  slot.currentDir = "\\pub";
  slot.transferPath = "C:\\FTP\\PUB\\BIG.ISO";
  slot.transferPos = 3000000000LL;
  slot.dataHandle = 13;
  slot.commandBuffer = "NOOP\r\n";
  slot.userName = "alice";
  slot.rootDir = "C:\\FTP";
  slot.portAddress = "127.0.0.1";
  slot.portNumber = 40000;
  slot.transferType = TransferType::kBinary;
  slot.renameFrom = "\\old.txt";
  slot.permissions = "rwd";
  slot.idleMinute = 1350;
  slot.idleSecond = 10;
  slot.idleDeadline = 99;
  slot.failedLogins = 2;
  slot.dataMode = DataMode::kActive;
  slot.pasvPort = 65;
  slot.pendingVerb = "RETR";
  slot.pendingArgument = "big.iso";
  slot.dataWaitDeadline = 77;

  // The data handle 13 is dropped but the control handle 12 stays, so after this call the slot
  // still refers to its control connection.
  ClearFtpSlot(t.server, 5);

  EXPECT_EQ(slot.statusText, "No connection");
  EXPECT_EQ(slot.state, FtpState::kNew);
  EXPECT_EQ(slot.currentDir, "");
  EXPECT_EQ(slot.transferPath, "");
  EXPECT_EQ(slot.transferPos, 0);
  EXPECT_EQ(slot.dataHandle, kNoConnection);
  EXPECT_EQ(slot.commandBuffer, "");
  EXPECT_EQ(slot.userName, "");
  EXPECT_EQ(slot.rootDir, "");
  EXPECT_EQ(slot.portAddress, "");
  EXPECT_EQ(slot.portNumber, 0);
  // Only the minute returns to its value for no idle time-out; idleSecond keeps its old 10, so the
  // second alone does not tell whether a time-out is set.
  EXPECT_EQ(slot.idleMinute, -1);
  EXPECT_EQ(slot.idleDeadline, 0);
  EXPECT_EQ(slot.failedLogins, 0);
  EXPECT_EQ(slot.pendingVerb, "");
  EXPECT_EQ(slot.pendingArgument, "");
  EXPECT_EQ(slot.dataWaitDeadline, 0);
  // Kept for the next session on this slot.
  EXPECT_EQ(slot.controlHandle, 12);
  EXPECT_EQ(slot.transferType, TransferType::kBinary);
  EXPECT_EQ(slot.renameFrom, "\\old.txt");
  EXPECT_EQ(slot.permissions, "rwd");
  EXPECT_EQ(slot.idleSecond, 10);
  EXPECT_EQ(slot.dataMode, DataMode::kActive);
  EXPECT_EQ(slot.pasvPort, 65);
}

// Asks the driver for the state of `handle` until it is `state` or a few
// seconds have passed.
bool WaitForState(TestServer& t, SocketHandle handle, SocketState state) {
  // The state is asked before each wait, so one already reached returns without sleeping; 1000
  // waits of at most 5 ms bound a failure at about five seconds.
  for (int i = 0; i < 1000; ++i) {
    if (t.net.TcpStatus(handle) == state) return true;
    t.driver.WaitForActivity(5, -1);
  }
  return false;
}

TEST(SessionTablesTest, RecycleHttpSlotClosesListensAgainAndClears) {
  TestServer t;
  // With one HTTP slot and no FTP slots, the client can only land on slot 0, whose handle the test
  // follows.
  t.server.config.lastHttpSlot = 0;
  t.server.config.lastFtpSlot = -1;
  t.Listen();
  HttpSlot& slot = t.server.httpSlots[0];
  // Copied, because the recycle puts the new listener's handle into slot.handle and the old one is
  // still asked for its state afterwards.
  const SocketHandle first = slot.handle;
  ASSERT_GE(first, 0);

  TestClient client;
  ASSERT_TRUE(client.Connect(t.server.config.porthttp));
  ASSERT_TRUE(WaitForState(t, first, kStateEstablished));
  slot.connectTime = 3600;
  // Set as if the connection had already been noticed, so that the reset to 0 checked below is a
  // real change.
  slot.lastStatus = kStateEstablished;
  slot.filePath = "HTDOCS\\INDEX.HTM";
  slot.filePos = 100;
  slot.fileLength = 200;
  slot.request = "GET / HTTP/1.1\r\n\r\n";

  RecycleHttpSlot(t.server, 0);

  EXPECT_NE(slot.handle, first);
  EXPECT_EQ(t.net.TcpStatus(slot.handle), kStateListening);
  EXPECT_EQ(t.net.TcpStatus(first), kStateClosed);
  EXPECT_EQ(slot.filePath, "");
  EXPECT_EQ(slot.filePos, 0);
  EXPECT_EQ(slot.fileLength, 0);
  EXPECT_EQ(slot.request, "");
  EXPECT_EQ(slot.lastStatus, 0);  // a waiting client gets its own connect time
  EXPECT_EQ(slot.connectTime, 3600);

  // The old client is let go; a new one is taken by the new listener.
  for (int i = 0; i < 1000 && !client.PeerClosed(); ++i) {
    // The close need not have reached the client when the recycle returns, so the test polls for
    // it within a bound.
    client.ReadAvailable();
    t.driver.WaitForActivity(5, -1);
  }
  EXPECT_TRUE(client.PeerClosed());
  TestClient next;
  ASSERT_TRUE(next.Connect(t.server.config.porthttp));
  EXPECT_TRUE(WaitForState(t, slot.handle, kStateEstablished));
}

}  // namespace
}  // namespace tarnwick
