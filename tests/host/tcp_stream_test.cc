// A connection's stream: short sends (replies) leave at once, full chunks
// keep the kernel's coalescing, a long transfer to a slow reader holds a
// bounded queue, and bytes written from a file window arrive in order with
// the bytes around them (or break the stream when the file lost them).
#include "host/tcp_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// An open file of `content` in a fresh temporary file (unlinked at once).
int TemporaryFile(const std::string& content) {
  char name[] = "/tmp/tarnwick-stream-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  if (fd >= 0 && write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what the stream sends until `total` bytes came or the peer broke.
std::string ReceiveWhileFlushing(TcpStream& stream, int client, std::size_t total) {
  std::string received;
  char buffer[8192];
  for (int round = 0; round < 200000 && received.size() < total; ++round) {
    stream.SetReadiness(false, true, false);
    stream.Flush(0);
    ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
  return received;
}

// A header, the file in chunks (the first sent at once, the others
// gathered, as a slot's pass writes them), and bytes after them: all arrive
// in the order written, also to a slow reader whose kernel takes little
// (what it does not take is read from the file into the queue), and after
// the window's descriptor is closed.
TEST(TcpStream, BytesFromAFileWindowArriveInOrderWithTheBytesAroundThem) {
  std::string file(300000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  const std::string header(600, 'h'), trailer(700, 't');
  for (int buffer : {0, 16 * 1024}) {
    SCOPED_TRACE(buffer);
    LoopbackPair pair(buffer);
    ASSERT_GE(pair.server, 0);
    int fd = TemporaryFile(file);
    ASSERT_GE(fd, 0);
    fcntl(pair.server, F_SETFL, O_NONBLOCK);  // as the driver's sockets are
    TcpStream stream(pair.server, 0);
    stream.Write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0);
    constexpr std::size_t kChunk = 1450;
    // Two windows on the file: the second takes over halfway, as a
    // recheck's new window would.
    for (std::size_t at = 0; at < file.size(); at += kChunk) {
      const std::size_t count = std::min(kChunk, file.size() - at);
      FileWindowSpot spot{fd, static_cast<std::int64_t>(at), at < file.size() / 2 ? 1u : 2u};
      stream.WriteFromFile(spot, count, 0, at % (40 * kChunk) != 0);
      if (at % (40 * kChunk) == 40 * kChunk - kChunk) stream.Flush(0);
    }
    close(fd);
    stream.Write(reinterpret_cast<const std::uint8_t*>(trailer.data()), trailer.size(), 0, true);
    const std::string expected = header + file + trailer;
    std::string received = ReceiveWhileFlushing(stream, pair.client, expected.size());
    EXPECT_FALSE(stream.broken());
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes lost, doubled or out of order";
  }
}

// Gathered bytes of a file that is cut before they leave can no longer be
// sent: the stream breaks, and the peer never gets bytes that were not the
// file's.
TEST(TcpStream, AFileCutBeforeItsGatheredBytesLeaveBreaksTheStream) {
  const std::string file(200000, 'f');
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  int fd = TemporaryFile(file);
  ASSERT_GE(fd, 0);
  fcntl(pair.server, F_SETFL, O_NONBLOCK);
  TcpStream stream(pair.server, 0);
  stream.WriteFromFile(FileWindowSpot{fd, 0, 1}, 1450, 0, false);  // sent at once
  for (std::int64_t at = 1450; at < 100 * 1450; at += 1450) stream.WriteFromFile(FileWindowSpot{fd, at, 1}, 1450, 0, true);
  ASSERT_EQ(ftruncate(fd, 2000), 0);
  stream.Flush(0);
  std::string received = ReceiveWhileFlushing(stream, pair.client, file.size());
  EXPECT_TRUE(stream.broken());
  EXPECT_LE(received.size(), 2000u);
  EXPECT_EQ(received, file.substr(0, received.size()));
  close(fd);
}

// Bytes of a file written while others still wait in the queue (a reader
// that has stopped taking them) are read from the file by the flush that
// follows the write: a file cut afterwards breaks nothing, and the reader
// gets the file as it was when written.
TEST(TcpStream, FileBytesWrittenBehindAQueueAreReadByTheirFlush) {
  std::string file(100000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 251);
  LoopbackPair pair(16 * 1024);
  ASSERT_GE(pair.server, 0);
  int fd = TemporaryFile(file);
  ASSERT_GE(fd, 0);
  fcntl(pair.server, F_SETFL, O_NONBLOCK);
  TcpStream stream(pair.server, 0);
  const std::string filler(4096, 'q');
  std::string expected;
  for (int i = 0; i < 1000 && stream.queued() == 0; ++i) {
    stream.Write(reinterpret_cast<const std::uint8_t*>(filler.data()), filler.size(), 0);
    expected += filler;
  }
  ASSERT_GT(stream.queued(), 0u);
  stream.WriteFromFile(FileWindowSpot{fd, 0, 1}, file.size(), 0, false);
  expected += file;
  ASSERT_EQ(ftruncate(fd, 0), 0);
  std::string received = ReceiveWhileFlushing(stream, pair.client, expected.size());
  EXPECT_FALSE(stream.broken());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  close(fd);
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
