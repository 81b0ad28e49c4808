// The kernel gathers a connection's full writes into large segments: what
// is gathered must still leave as soon as no write follows (a pass that did
// not write to the connection, a reply on any connection, an idle wait),
// never at the kernel's own delay, and every byte arrives in order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// Well below the 200 ms for which the kernel holds a corked partial segment.
constexpr int kPromptlyMilliseconds = 60;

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

  // Listens on a free port and connects one client to it.
  SocketHandle Accepted(int& client) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    SocketHandle handle = net.TcpListen(ntohs(address.sin_port));
    client = socket(AF_INET, SOCK_STREAM, 0);
    clients.push_back(client);
    if (handle < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (net.TcpStatus(handle) != kStateEstablished && Clock::now() < end) driver->WaitForActivity(2, -1);
    return handle;
  }

  // What has arrived at `client` within `milliseconds`, up to `expected` bytes.
  static std::string Received(int client, std::size_t expected, int milliseconds) {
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
      pollfd entry{client, POLLIN, 0};
      poll(&entry, 1, static_cast<int>(left));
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

}  // namespace
}  // namespace tarnwick
