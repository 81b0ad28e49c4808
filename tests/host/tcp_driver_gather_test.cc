// A connection's writes are gathered, those of one turn into one send. What
// is gathered must still leave as soon as the turn is over (the pass ends, a
// reply follows on any connection, the loop waits), never after a reply
// written later; every byte arrives in order, and pacing on the queued bytes
// still holds a slow reader to a bounded queue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/machine.h"
#include "host/tcp_driver.h"
#include "net/socket_layer.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Far less than any delay of the kernel's own (a delayed acknowledgement,
// 40 ms and up, a held partial segment, 200 ms).
constexpr int kPromptlyMilliseconds = 30;

class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_unique<EmulatedTcpDriver>(machine.memory());
    machine.Install(kDefaultDriverVector, driver.get());
    std::int16_t vector = 0;
    ASSERT_EQ(net.TcpStartup(vector), 1);
    net.SetPacketLength(1450);
  }
  void TearDown() override {
    for (int fd : clients) close(fd);
    driver->CloseAll();
  }

  // Listens on a free port and connects one client to it; `receiveBuffer`
  // > 0 shrinks the client's receive buffer first, so a slow reader pushes
  // back soon.
  SocketHandle Accepted(int& client, int receiveBuffer = 0) {
    // Ports below the kernel's ephemeral range, drawn at random: another
    // test may take one meanwhile, so a few are tried.
    static unsigned draw = static_cast<unsigned>(getpid()) * 2654435761u;
    SocketHandle handle = -1;
    sockaddr_in address{};
    for (int attempt = 0; attempt < 20 && handle < 0; ++attempt) {
      draw = draw * 1103515245u + 12345u;
      address = sockaddr_in{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(20000 + (draw >> 8) % 12000));
      handle = net.TcpListen(ntohs(address.sin_port));
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    clients.push_back(client);
    if (receiveBuffer > 0) setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (handle < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (net.TcpStatus(handle) != kStateEstablished && Clock::now() < end) driver->WaitForActivity(2, -1);
    return handle;
  }

  // What has arrived at `client` within `milliseconds`, up to `expected`
  // bytes. With `drive` the driver works meanwhile (what it queued is sent
  // as the reader makes room); without, nothing on our side moves.
  std::string Received(int client, std::size_t expected, int milliseconds, bool drive = false) {
    std::string got;
    char buffer[65536];
    auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (got.size() < expected) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (n == 0 || left <= 0) break;
      if (drive) {
        driver->WaitForActivity(1, client);
      } else {
        pollfd entry{client, POLLIN, 0};
        poll(&entry, 1, static_cast<int>(left));
      }
    }
    return got;
  }

  static std::string Chunk(std::size_t index) {
    std::string chunk(1450, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((index * 1450 + i) * 131 >> 3);
    return chunk;
  }

  Machine machine;
  SocketLayer net{machine};
  std::unique_ptr<EmulatedTcpDriver> driver;
  std::vector<int> clients;
};

// Chunks written pass after pass, then a pass (or an idle wait) that
// writes nothing: every byte is at the client at once.
TEST_F(GatherTest, WhatAPassDidNotFollowWithAWriteLeavesAtOnce) {
  for (bool byWait : {false, true}) {
    SCOPED_TRACE(byWait ? "idle wait" : "pass without a write");
    int client = -1;
    SocketHandle h = Accepted(client);
    ASSERT_GE(h, 0);
    std::string sent;
    for (std::size_t pass = 0; pass < 5; ++pass) {
      sent += Chunk(pass);
      net.TcpWrite(h, Chunk(pass));
      driver->SendWritten();  // the end of the pass
    }
    if (byWait) {
      driver->WaitForActivity(0, -1);
    } else {
      driver->SendWritten();
    }
    EXPECT_TRUE(Received(client, sent.size(), kPromptlyMilliseconds) == sent);
    net.TcpClose(h);
  }
}

// The first chunk of a turn leaves at once; those that follow it, with no
// call of another kind between, leave together at the next such call.
TEST_F(GatherTest, ChunksThatFollowOneAnotherInATurnLeaveTogetherAtTheNextCall) {
  int client = -1;
  SocketHandle h = Accepted(client);
  ASSERT_GE(h, 0);
  net.TcpWrite(h, Chunk(0));
  net.TcpWrite(h, Chunk(1));
  net.TcpWrite(h, Chunk(2));
  EXPECT_TRUE(Received(client, 3 * 1450, kPromptlyMilliseconds) == Chunk(0));
  net.TcpStatus(h);
  EXPECT_TRUE(Received(client, 2 * 1450, kPromptlyMilliseconds) == Chunk(1) + Chunk(2));
}

// A download's last chunk on one connection, then its reply on another in
// the same pass: the data has left before the reply.
TEST_F(GatherTest, AReplyLeavesAfterTheDataWrittenBeforeItOnAnotherConnection) {
  int dataClient = -1, controlClient = -1;
  SocketHandle data = Accepted(dataClient);
  SocketHandle control = Accepted(controlClient);
  ASSERT_GE(data, 0);
  ASSERT_GE(control, 0);
  std::string sent;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    sent += Chunk(pass);
    net.TcpWrite(data, Chunk(pass));
    if (pass < 2) driver->SendWritten();
  }
  net.SendLine(control, "226 Done.");
  net.TcpStatus(data);  // the next call of another kind sends the reply
  ASSERT_EQ(Received(controlClient, 11, 1000), "226 Done.\r\n");
  // Nothing more is waited for: the data was there before the reply.
  EXPECT_TRUE(Received(dataClient, sent.size(), 0) == sent);
}

// A reply written on the connection that streams: it and everything before
// it leave at once.
TEST_F(GatherTest, AReplyAfterChunksOnTheSameConnectionLeavesWithThem) {
  int client = -1;
  SocketHandle h = Accepted(client);
  ASSERT_GE(h, 0);
  std::string sent = Chunk(0) + Chunk(1) + "451 Gone.\r\n";
  net.TcpWrite(h, Chunk(0));
  net.TcpWrite(h, Chunk(1));
  net.SendLine(h, "451 Gone.");
  net.TcpStatus(h);
  EXPECT_TRUE(Received(client, sent.size(), kPromptlyMilliseconds) == sent);
}

// Two downloads paced as a slot paces them (a chunk a pass while less than a
// chunk is queued), one to a reader that takes a little a pass, one to a
// reader that takes everything: every byte of both arrives in order, the
// slow one's queue stays under two chunks, and the fast one is never held
// back waiting for it.
TEST_F(GatherTest, ASlowAndAFastReaderAtOnceGetEveryByteAndTheFastOneIsNotHeldBack) {
  int slowClient = -1, fastClient = -1;
  SocketHandle slow = Accepted(slowClient, 4096);
  SocketHandle fast = Accepted(fastClient);
  ASSERT_GE(slow, 0);
  ASSERT_GE(fast, 0);
  constexpr std::size_t kChunks = 2000;  // 2.9 MB for the fast reader
  std::size_t slowWritten = 0, fastWritten = 0, fastHeldBack = 0;
  std::int64_t slowLargestQueue = 0;
  std::string slowGot, fastGot;
  char buffer[65536];
  auto end = Clock::now() + std::chrono::seconds(30);
  for (std::size_t pass = 0; fastGot.size() < kChunks * 1450 && Clock::now() < end; ++pass) {
    std::int64_t queued = net.TcpQueuedBytes(slow);
    slowLargestQueue = std::max(slowLargestQueue, queued);
    if (queued < 1450) net.TcpWrite(slow, Chunk(slowWritten++));
    if (fastWritten < kChunks) {
      if (net.TcpQueuedBytes(fast) < 1450) {
        net.TcpWrite(fast, Chunk(fastWritten++));
      } else {
        ++fastHeldBack;
      }
    }
    driver->SendWritten();
    for (ssize_t n; (n = recv(fastClient, buffer, sizeof buffer, 0)) > 0;) fastGot.append(buffer, static_cast<std::size_t>(n));
    if (ssize_t n = recv(slowClient, buffer, 512, 0); n > 0) slowGot.append(buffer, static_cast<std::size_t>(n));
    if (pass % 64 == 0) driver->WaitForActivity(0, -1);
  }
  std::string fastSent, slowSent;
  for (std::size_t i = 0; i < kChunks; ++i) fastSent += Chunk(i);
  for (std::size_t i = 0; i < slowWritten; ++i) slowSent += Chunk(i);
  EXPECT_TRUE(fastGot == fastSent) << fastGot.size() << " of " << fastSent.size();
  EXPECT_LT(fastHeldBack, kChunks / 10);
  EXPECT_LT(slowGot.size(), fastGot.size() / 2);  // the slow reader did push back
  EXPECT_LT(slowLargestQueue, 2 * 1450);
  // What the slow reader has not taken yet still arrives whole.
  slowGot += Received(slowClient, slowSent.size() - slowGot.size(), 10000, true);
  EXPECT_TRUE(slowGot == slowSent) << slowGot.size() << " of " << slowSent.size();
}

}  // namespace
}  // namespace tarnwick
