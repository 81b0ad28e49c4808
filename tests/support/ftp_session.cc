/*
 * Plays the client side of an FTP session against a server that advances when a pass is run. The
 * waiting loops therefore alternate a pass, a non-blocking read and a short wait for activity
 * until the result is there or the deadline has passed. Control replies gather in one buffer that
 * is shared by the reply methods and outlives each call, so the order of those calls decides who
 * gets which line. Data connections are either opened by the client, after PASV, or taken from a
 * listener, and from then on both kinds are handled alike.
 */
#include "tests/support/ftp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::testing {
namespace {

// Adapts Pass to a plain function pointer; the context must be the TestServer that the
// one-argument constructor stores.
void PassTestServer(void* context) { static_cast<TestServer*>(context)->Pass(); }

double Now() {
  // The steady clock is not moved by changes to the system time, so deadlines built on it hold.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DataClient::~DataClient() { Close(); }

// Drops any earlier connection, then binds to the source address with port 0, which lets the
// kernel choose the local port. The connect itself blocks but needs no server pass, since the
// kernel completes the handshake for a listening socket before accept is called.
bool DataClient::Connect(int port, const char* source, const char* destination) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer_ > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, destination, &target.sin_addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    Close();
    return false;
  }
  Adopt(fd_);
  return true;
}

void DataClient::Adopt(int descriptor) {
  // Connect hands over the descriptor already in fd_, which must not be closed here; only a
  // different, older one is.
  if (fd_ >= 0 && fd_ != descriptor) close(fd_);
  fd_ = descriptor;
  peerClosed_ = false;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

void DataClient::Send(std::string_view bytes) {
  std::size_t sent = 0;
  // A full send buffer is retried after 100 microseconds, so the attempts add up to at least ten
  // seconds of waiting. No pass runs in between, and the method returns without a report if bytes
  // are left over.
  for (int attempt = 0; sent < bytes.size() && attempt < 100000; ++attempt) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    else usleep(100);
  }
}

std::size_t DataClient::SendSome(std::string_view bytes) {
  ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string DataClient::ReadAvailable() {
  std::string data;
  char buffer[65536];
  while (fd_ >= 0) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else {
      // A result of 0 is the peer's orderly end, and errors other than "nothing there yet" count
      // as closed too. Bytes read before that are still returned.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
      break;
    }
  }
  return data;
}

void DataClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void DataClient::ShutdownWrite() {
  if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

void DataClient::Reset() {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close send a reset and discard unsent data.
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  Close();
}

TestListener::TestListener(const char* address, int port) : address_(address) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &local.sin_addr);
  bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  listen(fd_, 4);
  socklen_t length = sizeof local;
  // With port 0 the number is known only after bind, so it is read back from the socket.
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TestListener::~TestListener() {
  if (fd_ >= 0) close(fd_);
}

std::string TestListener::PortArgument() const {
  std::string argument = address_;
  for (char& c : argument) {
    if (c == '.') c = ',';
  }
  return argument + "," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256);
}

bool TestListener::Accept(DataClient& client) {
  int fd = accept(fd_, nullptr, nullptr);
  if (fd < 0) return false;
  client.Adopt(fd);
  return true;
}

FtpSession::FtpSession(TestServer& server) : server_(server), pass_(PassTestServer), context_(&server) {}

FtpSession::FtpSession(TestServer& server, PassFunction pass, void* context)
    : server_(server), pass_(pass), context_(context) {}

void FtpSession::Pass(int count) {
  for (int i = 0; i < count; ++i) pass_(context_);
}

bool FtpSession::Login(std::string_view user, std::string_view password) {
  if (!control.Connect(server_.server.config.portftp)) return false;
  for (std::string line = Reply(); !line.empty(); line = Reply()) {
    // The blank after 220 marks the last line of a greeting, so earlier lines of a longer one are
    // skipped.
    if (line.starts_with("220 ")) break;
  }
  if (!Command("USER " + std::string(user)).starts_with("331")) return false;
  return Command("PASS " + std::string(password)).starts_with("230");
}

void FtpSession::Send(std::string_view line) { control.Send(std::string(line) + "\r\n"); }

std::string FtpSession::Reply(double seconds) {
  double end = Now() + seconds;
  while (true) {
    // The buffer is searched before the clock is checked, so a line that has already arrived is
    // returned even with a wait of 0. Later lines stay buffered for the next call.
    std::size_t lf = buffer_.find("\r\n");
    if (lf != std::string::npos) {
      std::string line = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 2);
      return line;
    }
    if (Now() >= end) return {};
    Pass();
    buffer_ += control.ReadAvailable();
    server_.driver.WaitForActivity(1, control.descriptor());
  }
}

std::string FtpSession::Command(std::string_view line, double seconds) {
  Send(line);
  return Reply(seconds);
}

std::string FtpSession::PendingReplies(double seconds) {
  double end = Now() + seconds;
  // Runs for the full time even when replies arrive early. The result also includes lines left
  // over from before, with their CR LF.
  while (Now() < end) {
    Pass();
    buffer_ += control.ReadAvailable();
    server_.driver.WaitForActivity(1, control.descriptor());
  }
  buffer_ += control.ReadAvailable();
  std::string replies;
  replies.swap(buffer_);
  return replies;
}

std::string FtpSession::Receive(DataClient& client, std::size_t size, double seconds) {
  std::string data;
  double end = Now() + seconds;
  // The size ends the loop but does not cut the data, so the last read may bring more than was
  // asked for.
  while (data.size() < size && !client.PeerClosed() && Now() < end) {
    Pass();
    data += client.ReadAvailable();
    server_.driver.WaitForActivity(1, client.descriptor());
  }
  return data;
}

std::string FtpSession::ReceiveAll(DataClient& client, double seconds) {
  // npos is the largest size_t, so in practice only the peer's close or the deadline ends the
  // wait.
  return Receive(client, std::string::npos, seconds);
}

std::string FtpSession::Passive(DataClient& data, const char* source) {
  std::string reply = Command("PASV");
  int port = PassivePort(reply);
  if (port > 0) data.Connect(port, source);
  return reply;
}

int PassivePort(std::string_view reply) {
  std::size_t equals = reply.find('=');
  if (!reply.starts_with("227 =") || equals == std::string_view::npos) return 0;
  std::vector<int> numbers;
  std::string_view rest = reply.substr(equals + 1);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    numbers.push_back(std::stoi(std::string(rest.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (numbers.size() != 6) return 0;
  // For "227 =127,0,0,1,19,137" the last two numbers give 19 times 256 plus 137, or 5001.
  return numbers[4] * 256 + numbers[5];
}

}  // namespace tarnwick::testing
