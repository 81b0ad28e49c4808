// The raw TCP client of the tests: non-blocking once connected, every wait
// bounded. It connects from a chosen source address (so a test can come
// from 127.0.0.2 while another connection comes from 127.0.0.1), can be
// given a small receive buffer (a slow reader), or takes over a connection
// that a listener accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::testing {

class TestClient {
 public:
  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects to `destination`:`port` from `source` (without one, the
  // kernel's choice: 127.0.0.1 for a loopback destination); false when it
  // cannot.
  bool Connect(int port, const char* source = nullptr, const char* destination = "127.0.0.1");
  // Takes over a connected descriptor (closing the one held before).
  void Adopt(int descriptor);
  // Sends every byte, waiting briefly whenever the kernel takes none.
  void Send(std::string_view bytes);
  // Sends what the kernel takes at once; the number of bytes it took.
  std::size_t SendSome(std::string_view bytes);
  // What has arrived so far (at most `limit` bytes), without waiting.
  std::string ReadAvailable(std::size_t limit = SIZE_MAX);
  // Whether the connection has ended, closed or reset (seen by a read).
  bool PeerClosed() const { return peerClosed_; }
  // The errno of the read that found the connection gone; 0 after a close.
  int ReadError() const { return readError_; }
  // Shuts the sending side: the peer reads the end of the stream.
  void ShutdownWrite();
  void Close();
  // Closes with a reset (SO_LINGER 0).
  void Reset();
  // The receive buffer, set before connecting.
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool peerClosed_ = false;
  int readError_ = 0;
  int receiveBuffer_ = 0;
};

// A blocking loopback connect to 127.0.0.1:`port`, as a raw descriptor the
// caller closes, or -1. The handshake completes in the listener's backlog
// whether or not anyone accepts. `receiveBuffer` > 0 shrinks the socket's
// receive buffer first (a reader that pushes back soon).
int ConnectBlocking(int port, int receiveBuffer = 0);

}  // namespace tarnwick::testing
