// The driver at the process's descriptor limit: a connection waiting in the
// backlog that cannot be accepted must not turn the idle wait into a spin,
// and is taken once descriptors are free again. Each case runs in a child
// process, whose descriptor limit it lowers.
#include "host/descriptor_limit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/driver_interface.h"
#include "host/machine.h"
#include "host/tcp_driver.h"
#include "net/socket_layer.h"
#include "tests/support/child_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RunInChild;

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
  std::string answer = RunInChild([] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max <= 64) return std::string("skip: the hard limit is already low");
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("skip: cannot lower the soft limit");
    RaiseDescriptorLimit();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    return std::string(now.rlim_cur == limit.rlim_max ? "raised" : "not raised");
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "raised");
}

constexpr int kFillerLimit = 256;  // the soft limit the child lowers itself to
constexpr auto kAtLimitFor = std::chrono::milliseconds(300);
// Passes of the loop in kAtLimitFor: with rests of 100 ms and waits of
// 50 ms a handful; failing accepts in a spin make thousands.
constexpr int kMostPasses = 40;

// A machine with the driver installed and probed, in the child that runs a
// test at a lowered limit.
struct FreshDriver {
  Machine machine;
  EmulatedTcpDriver driver{machine.memory()};
  SocketLayer net{machine};
  bool Started() {
    machine.Install(kDefaultDriverVector, &driver);
    std::int16_t vector = 0;
    return net.TcpStartup(vector) == 1;
  }
};

// Lowers the soft limit to kFillerLimit and opens /dev/null until no
// descriptor is left; empty, or why it could not.
std::string FillDescriptors(std::vector<int>& fillers) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = kFillerLimit;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  return errno == EMFILE ? "" : std::string("filling: ") + std::strerror(errno);
}

TEST(DescriptorLimitTest, AtTheLimitTheListenerRestsAndTakesTheConnectionOnceDescriptorsAreFree) {
  const int port = testing::FreePort();
  std::string answer = RunInChild([port] {
    FreshDriver fresh;
    if (!fresh.Started()) return std::string("no driver");
    EmulatedTcpDriver& driver = fresh.driver;
    SocketLayer& net = fresh.net;
    SocketHandle h = net.TcpListen(static_cast<std::int16_t>(port));
    if (h < 0) return "listen: " + net.LastOpenError();
    int client = testing::ConnectBlocking(port);
    if (client < 0) return std::string("connect failed");

    std::vector<int> fillers;
    std::string filled = FillDescriptors(fillers);
    if (!filled.empty()) return filled;

    // The polling loop's turn with nothing moving: a status call, then
    // the idle wait it takes while connections are held.
    int passes = 0, reports = 0;
    auto pass = [&] {
      int state = net.TcpStatus(h);
      if (!driver.TakeActivity()) driver.WaitForActivity(50, -1);
      if (driver.TakeDescriptorLimitReached()) ++reports;
      ++passes;
      return state;
    };
    auto end = Clock::now() + kAtLimitFor;
    int state = kStateListening;
    while (Clock::now() < end && state == kStateListening) state = pass();
    std::string result = "passes " + std::string(passes <= kMostPasses ? "few" : std::to_string(passes)) +
                         ", reports " + std::to_string(reports) + ", state " + std::to_string(state);

    for (int i = 0; i < 4; ++i) {
      close(fillers.back());
      fillers.pop_back();
    }
    end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end && state == kStateListening) state = pass();
    result += "; then state " + std::to_string(state) + ", reports " + std::to_string(reports);
    for (int fd : fillers) close(fd);
    close(client);
    driver.CloseAll();
    return result;
  });
  EXPECT_EQ(answer, "passes few, reports 1, state " + std::to_string(kStateListening) + "; then state " +
                        std::to_string(kStateEstablished) + ", reports 1");
}

// A client that keeps its answered connections open holds their descriptors
// for the drain after the close; at the limit, a drain that has delivered
// everything gives its descriptor up, so the next client is taken at once
// instead of when the drain ends.
TEST(DescriptorLimitTest, AtTheLimitFinishedDrainsMakeRoomForTheNextConnection) {
  const int port = testing::FreePort();
  std::string answer = RunInChild([port] {
    FreshDriver fresh;
    if (!fresh.Started()) return std::string("no driver");
    EmulatedTcpDriver& driver = fresh.driver;
    SocketLayer& net = fresh.net;
    SocketHandle first = net.TcpListen(static_cast<std::int16_t>(port));
    int keeper = testing::ConnectBlocking(port);  // never closes its side
    if (first < 0 || keeper < 0) return std::string("listen or connect failed");
    auto until = [&](SocketHandle h, int wanted, std::chrono::milliseconds within) {
      auto end = Clock::now() + within;
      int state = net.TcpStatus(h);
      while (state != wanted && Clock::now() < end) {
        if (!driver.TakeActivity()) driver.WaitForActivity(20, -1);
        state = net.TcpStatus(h);
      }
      return state == wanted;
    };
    if (!until(first, kStateEstablished, std::chrono::seconds(2))) return std::string("first not taken");
    net.TcpWrite(first, "answer");
    net.TcpClose(first);  // delivered at once, then drained while the keeper stays
    int waiting = testing::ConnectBlocking(port);
    if (waiting < 0) return std::string("second connect failed");

    std::vector<int> fillers;
    std::string filled = FillDescriptors(fillers);
    if (!filled.empty()) return filled;

    SocketHandle next = net.TcpListen(static_cast<std::int16_t>(port));
    // Well inside the 3 s drain.
    bool taken = until(next, kStateEstablished, std::chrono::milliseconds(1000));
    char buffer[16] = {};
    ssize_t got = recv(keeper, buffer, sizeof buffer, MSG_DONTWAIT);
    std::string result = std::string(taken ? "taken" : "not taken") + ", keeper got " +
                         std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    for (int fd : fillers) close(fd);
    close(keeper);
    close(waiting);
    driver.CloseAll();
    return result;
  });
  EXPECT_EQ(answer, "taken, keeper got answer");
}

}  // namespace
}  // namespace tarnwick
