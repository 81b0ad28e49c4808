// A control client that sends commands and never reads the replies: the
// replies the driver holds for it stay within their bound, its commands wait
// unread meanwhile, and the session goes on once it reads again. On the
// in-memory network, whose connection reports every written byte as queued
// while its peer does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "ftp/serve_ftp_slot.h"
#include "tests/fuzz/fuzz_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kNoopReply = "200 Acknowledged NOOP.\r\n";

TEST(BoundedRepliesTest, CommandsWaitWhileTheRepliesOfAClientThatReadsNoneAreOverTheBound) {
  fuzzing::FuzzServer f;
  FtpSlot& slot = f.server.ftpSlots[0];
  slot.controlHandle = f.net.TcpListen(f.server.config.portftp);
  slot.state = FtpState::kLoggedIn;
  slot.userName = "test";
  slot.rootDir = "ftproot";
  slot.currentDir = "\\";
  slot.transferType = TransferType::kAscii;
  f.dir.MakeDirectory("ftproot");
  auto& control = f.network.connections[static_cast<std::size_t>(slot.controlHandle)];
  control.peerReads = false;

  // One NOOP arrives per pass, as fast as the server takes them, for three
  // times as many replies as the bound holds.
  const std::size_t passes = 3 * kMaxQueuedReplies / kNoopReply.size();
  std::size_t largest = 0;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    control.input.push_back("NOOP\r\n");
    ServeFtpSlot(f.server, 0);
    largest = std::max(largest, control.output.size());
  }
  EXPECT_GT(largest, kMaxQueuedReplies);
  EXPECT_LE(largest, kMaxQueuedReplies + kNoopReply.size());
  EXPECT_FALSE(control.input.empty());  // the rest waits unread
  EXPECT_EQ(slot.state, FtpState::kLoggedIn);

  // Once the client reads, the waiting commands are answered in turn.
  control.peerReads = true;
  const std::size_t before = control.output.size();
  for (int pass = 0; pass < 100; ++pass) ServeFtpSlot(f.server, 0);
  EXPECT_EQ(control.output.size(), before + 100 * kNoopReply.size());
  EXPECT_EQ(control.output.substr(before, kNoopReply.size()), kNoopReply);
}

}  // namespace
}  // namespace tarnwick::testing
