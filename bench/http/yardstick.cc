// The yardstick for file streaming: one thread, one connection at a time,
// the plainest loop of pread and send of 4096-byte chunks. It answers every
// request with the one file it was given, with a minimal header. This is the
// most a server that moves one chunk per turn can reach on this machine.
//
// Usage: yardstick PORT FILE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: yardstick PORT FILE\n");
    return 2;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[4096];
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    int file = open(argv[2], O_RDONLY);
    struct stat info {};
    fstat(file, &info);
    std::string header = "HTTP/1.1 200 OK\r\nContent-length: " + std::to_string(info.st_size) + "\r\n\r\n";
    send(client, header.data(), header.size(), MSG_NOSIGNAL);
    off_t position = 0;
    for (;;) {
      ssize_t n = pread(file, buffer, sizeof buffer, position);
      if (n <= 0) break;
      ssize_t sent = 0;
      while (sent < n) {
        ssize_t k = send(client, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += k;
      }
      if (sent < n) break;
      position += n;
    }
    close(file);
    close(client);
  }
}
