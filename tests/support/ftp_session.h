// Helpers for tests of FTP sessions on a TestServer: a logged-in control
// connection whose replies are read line by line, a data client bound to a
// chosen source address, and a listener that takes an active data
// connection. Every wait is bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/test_server.h"

namespace tarnwick::testing {

// A raw data-connection client: connected from a chosen source address (so
// a test can come from 127.0.0.2 while the control connection comes from
// 127.0.0.1), or handed a connection that a TestListener took.
class DataClient {
 public:
  DataClient() = default;
  ~DataClient();
  DataClient(const DataClient&) = delete;
  DataClient& operator=(const DataClient&) = delete;
  bool Connect(int port, const char* source = "127.0.0.1", const char* destination = "127.0.0.1");
  void Adopt(int descriptor);
  void Send(std::string_view bytes);
  // Sends what the kernel takes at once; the number of bytes it took.
  std::size_t SendSome(std::string_view bytes);
  // What has arrived so far, without waiting.
  std::string ReadAvailable();
  bool PeerClosed() const { return peerClosed_; }
  void Close();
  // Closes with a reset (SO_LINGER 0).
  void Reset();
  // Shuts only the sending side (a half-close); reading goes on.
  void ShutdownWrite();
  // The receive buffer, set before connecting (a slow reader).
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  bool peerClosed_ = false;
  int receiveBuffer_ = 0;
};

// A listening socket on `address`, port chosen by the kernel, for PORT.
class TestListener {
 public:
  // Port 0: the kernel's choice.
  explicit TestListener(const char* address = "127.0.0.1", int port = 0);
  ~TestListener();
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;
  int port() const { return port_; }
  // The PORT argument for this listener: h1,h2,h3,h4,p1,p2.
  std::string PortArgument() const;
  // Takes a waiting connection, without waiting; true when there was one.
  bool Accept(DataClient& client);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
};

// One FTP control session on a TestServer (or on a Server the test runs
// itself through `pass`).
class FtpSession {
 public:
  // Runs one pass of the server under test.
  using PassFunction = void (*)(void* context);

  explicit FtpSession(TestServer& server);
  FtpSession(TestServer& server, PassFunction pass, void* context);

  // Connects, waits for the greeting, logs in as `user`.
  bool Login(std::string_view user = "test", std::string_view password = "secret");
  // Sends one command line (CR LF appended).
  void Send(std::string_view line);
  // The next complete reply line (without CR LF), running passes until it
  // arrives; empty when none came within `seconds`.
  std::string Reply(double seconds = 5);
  // Sends a line and returns the next reply.
  std::string Command(std::string_view line, double seconds = 5);
  // Runs passes for `seconds` and returns the reply text that arrived
  // meanwhile (the driver's small writes may wait for a delayed ACK).
  std::string PendingReplies(double seconds = 0.15);
  void Pass(int count = 1);
  // Runs passes until `client` has received `size` bytes (or the peer
  // closed, or time ran out); what it received.
  std::string Receive(DataClient& client, std::size_t size, double seconds = 10);
  // Runs passes until the peer of `client` closed it; what it received.
  std::string ReceiveAll(DataClient& client, double seconds = 10);
  // PASV, then a data connection to the announced port; the 227 reply.
  std::string Passive(DataClient& data, const char* source = "127.0.0.1");

  TestClient control;

 private:
  TestServer& server_;
  PassFunction pass_;
  void* context_;
  std::string buffer_;
};

// The port of a "227 =h1,h2,h3,h4,p1,p2" reply; 0 when it has none.
int PassivePort(std::string_view reply);

}  // namespace tarnwick::testing
