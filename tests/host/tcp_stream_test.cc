// A connection's stream: short sends (replies) leave at once, full chunks
// keep the kernel's coalescing, and a long transfer to a slow reader holds
// a bounded queue.
#include "host/tcp_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testing {
namespace {

// A connected pair on 127.0.0.1: the server's end and the client's.
// `bufferBytes` > 0 sets both ends' socket buffers small (a slow reader
// whose kernel takes little at a time).
struct LoopbackPair {
  explicit LoopbackPair(int bufferBytes = 0) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (bufferBytes > 0) setsockopt(client, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    server = accept(listener, nullptr, nullptr);
    if (bufferBytes > 0) setsockopt(server, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    close(listener);
  }
  ~LoopbackPair() { close(client); }
  int server = -1, client = -1;
};

bool SendsAtOnce(int descriptor) {
  int value = 0;
  socklen_t length = sizeof value;
  getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &length);
  return value != 0;
}

TEST(TcpStream, ShortSendsLeaveAtOnceAndFullChunksAreCoalesced) {
  const std::string reply = "226 Closing data connection.\r\n";
  const std::string chunk(4096, 'x');
  struct Case {
    std::vector<const std::string*> writes;
    bool atOnce;
  };
  const Case kCases[] = {
      {{&reply}, true},
      {{&chunk, &chunk}, false},
      {{&chunk, &reply}, true},
  };
  for (const Case& c : kCases) {
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    TcpStream stream(pair.server, 0);
    for (const std::string* bytes : c.writes) {
      stream.Write(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), 0);
      stream.Flush(0);
    }
    EXPECT_EQ(SendsAtOnce(pair.server), c.atOnce) << c.writes.size() << " writes";
    EXPECT_EQ(stream.queued(), 0u);
  }
}

// A queue that never empties while a slow reader takes a little at a time
// (here the writer keeps more waiting than the kernel ever takes at once):
// only compaction keeps it from holding every byte it ever sent.
TEST(TcpStream, ALongTransferToASlowReaderHoldsABoundedQueue) {
  constexpr std::size_t kChunk = 8192;
  constexpr std::size_t kKeptQueued = 128 * 1024;
  constexpr std::size_t kTotal = 8 << 20;
  std::string content(kTotal, '\0');
  for (std::size_t i = 0; i < kTotal; ++i) content[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  LoopbackPair pair(16 * 1024);
  ASSERT_GE(pair.server, 0);
  TcpStream stream(pair.server, 0);
  std::size_t written = 0;
  std::size_t mostHeld = 0;
  std::string received;
  char buffer[4096];
  for (int round = 0; round < 100000 && received.size() < kTotal; ++round) {
    while (written < kTotal && stream.queued() < kKeptQueued) {
      stream.Write(reinterpret_cast<const std::uint8_t*>(content.data() + written), kChunk, 0);
      written += kChunk;
    }
    stream.SetReadiness(false, true, false);
    stream.Flush(0);
    mostHeld = std::max(mostHeld, stream.heldBytes());
    ssize_t n = recv(pair.client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(received.size(), kTotal);
  EXPECT_TRUE(received == content) << "bytes lost or doubled";
  EXPECT_LT(mostHeld, 1u << 20) << "of " << kTotal << " bytes sent";
}

// Small receives read ahead: bytes come out whole and in order, and a peer
// that sent them and closed shows as closed only once the last one is taken.
TEST(TcpStream, ReceivesServedFromWhatWasReadAheadKeepOrderAndTheEndComesLast) {
  for (std::size_t total : {std::size_t{1}, std::size_t{4096}, std::size_t{10000},
                            TcpStream::kReceiveAheadBytes + 1}) {
    SCOPED_TRACE(total);
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    std::string sent(total, '\0');
    for (std::size_t i = 0; i < total; ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    for (std::size_t done = 0; done < total;) {
      ssize_t n = send(pair.client, sent.data() + done, total - done, 0);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
    shutdown(pair.client, SHUT_WR);
    TcpStream stream(pair.server, 0);
    std::string got;
    std::uint8_t buffer[4096];
    for (int tries = 0; !stream.peerClosed() && tries < 100000; ++tries) {
      stream.Probe();
      if (stream.peerClosed()) break;
      std::size_t n = stream.Receive(buffer, sizeof buffer);
      got.append(reinterpret_cast<const char*>(buffer), n);
      if (n == 0) stream.SetReadiness(true, true, false);
    }
    EXPECT_TRUE(stream.peerClosed());
    EXPECT_EQ(got.size(), total);
    EXPECT_TRUE(got == sent);
  }
}

}  // namespace
}  // namespace tarnwick::testing
