/*
 * Drives one TCP socket for a test. Connect does the handshake on a blocking descriptor and then
 * passes it to Adopt, which clears the end-of-connection state and makes it non-blocking; an
 * accepted descriptor enters at Adopt too. ReadAvailable is the one place that notices the peer
 * has gone, so PeerClosed and ReadError stay unset until a read. Close leaves both as they are, so
 * they can still be asked afterwards.
 */
#include "tests/support/test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tarnwick::testing {

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(int port, const char* source, const char* destination) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because the window scale offered in the handshake depends on the buffer
  // size.
  if (receiveBuffer_ > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (source != nullptr) inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, destination, &target.sin_addr);
  if ((source != nullptr && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
      connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    Close();
    return false;
  }
  Adopt(fd_);
  return true;
}

void TestClient::Adopt(int descriptor) {
  if (fd_ >= 0 && fd_ != descriptor) close(fd_);
  fd_ = descriptor;
  peerClosed_ = false;
  readError_ = 0;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void TestClient::Send(std::string_view bytes) {
  std::size_t sent = 0;
  // The bound counts attempts, not bytes: against a peer that never reads, the loop gives up after
  // about 100000 sleeps of 100 microseconds, some 10 seconds or more, with the rest unsent.
  for (int attempt = 0; sent < bytes.size() && attempt < 100000; ++attempt) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    else usleep(100);
  }
}

std::size_t TestClient::SendSome(std::string_view bytes) {
  ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string TestClient::ReadAvailable(std::size_t limit) {
  std::string data;
  char buffer[65536];
  while (fd_ >= 0 && data.size() < limit) {
    ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, limit - data.size()), 0);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else {
      // Zero is an orderly end of the stream; EAGAIN only means nothing has arrived yet and leaves
      // both fields alone.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) readError_ = errno;
      break;
    }
  }
  return data;
}

void TestClient::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void TestClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void TestClient::Reset() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close discard unsent data and send RST instead of FIN.
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Close();
}

int ConnectBlocking(int port, int receiveBuffer) {
  // Close-on-exec keeps the connection from staying open in a program the test starts.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tarnwick::testing
