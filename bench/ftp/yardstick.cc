// The yardstick of the FTP benchmark: the plainest single-threaded server
// that moves a file over one TCP connection, in 4096-byte chunks.
//
//   yardstick PORT FILE send     accept one connection on 127.0.0.1:PORT,
//                                pread + send the file, close
//   yardstick PORT FILE receive  accept one connection, recv + pwrite until
//                                the client closes, answer "ok", close
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 4096;

int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    std::perror("yardstick: listen");
    std::exit(1);
  }
  return fd;
}

bool SendAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: yardstick PORT FILE send|receive\n");
    return 2;
  }
  int listener = Listen(std::atoi(argv[1]));
  std::puts("ready");
  std::fflush(stdout);
  int connection = accept(listener, nullptr, nullptr);
  char buffer[kChunk];
  if (std::strcmp(argv[3], "send") == 0) {
    int file = open(argv[2], O_RDONLY);
    off_t offset = 0;
    for (;;) {
      ssize_t n = pread(file, buffer, kChunk, offset);
      if (n <= 0 || !SendAll(connection, buffer, static_cast<std::size_t>(n))) break;
      offset += n;
    }
    close(file);
  } else {
    int file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t offset = 0;
    for (;;) {
      ssize_t n = recv(connection, buffer, kChunk, 0);
      if (n <= 0) break;
      if (pwrite(file, buffer, static_cast<std::size_t>(n), offset) != n) break;
      offset += n;
    }
    close(file);
    SendAll(connection, "ok", 2);
  }
  close(connection);
  close(listener);
  return 0;
}
