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

// The data-connection client is the tests' one raw client.
using DataClient = TestClient;

// A listening socket on `address`, port chosen by the kernel, for PORT.
class TestListener {
 public:
  // Port 0: the kernel's choice. A backlog of 0 holds one connection; once
  // it holds one, the host drops every further SYN.
  explicit TestListener(const char* address = "127.0.0.1", int port = 0, int backlog = 4);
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

// A port of 127.0.0.1 that nothing listens on: a listener's, closed again.
int ClosedPort();
// The PORT command for `port` of 127.0.0.1.
std::string PortCommandFor(int port);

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

// Runs passes of `server` until `marker` has arrived on `client` (or the
// server closed it, or `seconds` passed); all that arrived.
std::string AwaitText(TestServer& server, TestClient& client, std::string_view marker, double seconds = 5);
// Sends `line` (CR LF appended) and runs passes until a whole reply has
// arrived: everything up to the first line whose fourth character is a
// blank, as sent.
std::string AskReply(TestServer& server, TestClient& client, std::string_view line, double seconds = 5);
// Whether `text` holds a whole reply (its last line ends it).
bool IsCompleteReply(std::string_view text);

// The port of a "227 =h1,h2,h3,h4,p1,p2" reply; 0 when it has none.
int PassivePort(std::string_view reply);

}  // namespace tarnwick::testing
