// Test fixtures shared by the unit tests: a temporary directory that is also
// the working directory, a free port on 127.0.0.1, and a whole server (fake
// clock, memory console, real emulated driver on loopback) whose passes a
// test runs by hand. The raw client is in test_client.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/server.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/machine.h"
#include "host/password_checker.h"
#include "host/program_runner.h"
#include "host/tcp_driver.h"
#include "net/socket_layer.h"
#include "tests/support/test_client.h"

namespace tarnwick::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (parent directories made as needed), relative to path().
  void Write(std::string_view relative, std::string_view content) const;
  void MakeDirectory(std::string_view relative) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  std::string path_;
};

// Makes a directory the working directory until destruction.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();

 private:
  std::string previous_;
};

// A port from 20000 to 32000 that nothing listens on at the moment (the
// configured ports are 16-bit signed, so the kernel's ephemeral ones do not
// fit), with the `count` - 1 ports after it free too.
std::int16_t FreePort(int count = 1);

// Whether porthttp, portftp and the passive range portdata .. portdata + 7
// are apart, as start-up requires.
bool ServerPortsWork(const ServerConfig& config);
// Free ports for porthttp, portftp and (unless kept) portdata that start-up
// accepts together.
void PickServerPorts(ServerConfig& config, bool keepPortdata);

// A whole server in the test process. Its working directory is dir.path().
class TestServer {
 public:
  TestServer();
  ~TestServer();

  // What start-up does for the network: probe, time-out, packet length,
  // handles 0 to 27 closed, one listener per slot on the configured ports.
  // Call after setting server.config (ports default to free ones).
  void Listen();
  // Runs `count` passes over every HTTP and FTP slot (no redraw, no key).
  void Pass(int count = 1);
  // Runs passes until `done` holds or `seconds` of real time pass; true
  // when it held. Between passes the driver waits at most a few ms.
  template <typename Done>
  bool PassUntil(Done done, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Pass();
      if (done()) return true;
      driver.WaitForActivity(2, -1);
    }
    return done();
  }

  TempDirectory dir;
  ScopedWorkingDirectory workingDirectory{dir.path()};
  FakeClock clock;
  MemoryConsole console;
  Machine machine;
  EmulatedTcpDriver driver{machine.memory()};
  SocketLayer net{machine};
  DosFiles files;
  HostProgramRunner runner;
  FakePasswordChecker passwords;
  Server server{ServerServices{clock, files, console, net, runner, passwords}};
};

}  // namespace tarnwick::testing
