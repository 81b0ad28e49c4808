// A whole server for the fuzz targets: a temporary working directory, a
// fake clock, a memory console and the in-memory FakeNetwork as its driver.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/server.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/machine.h"
#include "host/password_checker.h"
#include "host/program_runner.h"
#include "net/socket_layer.h"
#include "tests/fuzz/fake_network.h"
#include "tests/support/test_server.h"

namespace tarnwick::fuzzing {

struct FuzzServer {
  FuzzServer() {
    server.config.porthttp = 8080;
    server.config.portftp = 2121;
    server.config.portdata = 2160;
    server.config.myip = "127,0,0,1";
    server.config.pktlen = 512;
    server.fastMode = true;  // no screen work per message
    machine.Install(kDefaultDriverVector, &network);
    std::int16_t vector = kDefaultDriverVector;
    net.TcpStartup(vector);
    net.SetDriverTimeout(1);
    net.SetPacketLength(server.config.pktlen);
  }

  // The host path of a DOS path, or empty when it does not resolve.
  std::string Host(const std::string& dosPath) const {
    std::string host;
    if (files.ResolvePath(dosPath, host) != 0) return {};
    return std::filesystem::weakly_canonical(host).string();
  }

  testing::TempDirectory dir;
  testing::ScopedWorkingDirectory workingDirectory{dir.path()};
  FakeClock clock;
  MemoryConsole console;
  Machine machine;
  FakeNetwork network{machine.memory(), {8080, 2121}};
  SocketLayer net{machine};
  DosFiles files;
  HostProgramRunner runner;
  FakePasswordChecker passwords;
  Server server{ServerServices{clock, files, console, net, runner, passwords}};
};

inline bool Inside(const std::string& host, const std::string& root) {
  return !host.empty() && (host == root || host.rfind(root + "/", 0) == 0);
}

}  // namespace tarnwick::fuzzing
