// The driver's listen address: listeners bind only the address it is given,
// and start-up can ask beforehand whether the machine can bind it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/local_address.h"
#include "host/machine.h"
#include "host/tcp_driver.h"
#include "net/socket_layer.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::FreePort;
using testing::TestClient;

TEST(LocalAddressTest, LoopbackAddressesBindAndForeignOnesNameTheReason) {
  // An empty failure text means the address can be bound; the last row expects the reason as text.
  struct Case {
    IpBytes address;
    std::string failure;
  };
  const Case kCases[] = {
      {{127, 0, 0, 1}, ""},
      {{127, 0, 0, 2}, ""},
      {{127, 255, 255, 254}, ""},
      {{0, 0, 0, 0}, ""},
      {{192, 0, 2, 1}, "cannot assign requested address"},  // TEST-NET-1, on no interface
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LocalAddressBindFailure(c.address), c.failure) << int{c.address[0]} << "." << int{c.address[3]};
  }
}

TEST(TcpDriverListenAddressTest, ListenersBindOnlyTheGivenAddressAndTheDriverReportsItAsItsOwn) {
  Machine machine;
  SocketLayer net(machine);
  EmulatedTcpDriver driver(machine.memory());
  // The address is set before start-up and before the first listener is opened, and this is the
  // order the test covers.
  driver.SetListenAddress({127, 0, 0, 2});
  machine.Install(kDefaultDriverVector, &driver);
  std::int16_t vector = 0;
  ASSERT_EQ(net.TcpStartup(vector), 1);
  EXPECT_EQ(net.driverInfo().ownAddress, (IpBytes{127, 0, 0, 2}));

  const std::int16_t port = FreePort();
  SocketHandle handle = net.TcpListen(port);
  ASSERT_GE(handle, 0) << net.LastOpenError();

  TestClient elsewhere;
  EXPECT_FALSE(elsewhere.Connect(port, nullptr, "127.0.0.1"));  // refused: nothing listens there
  TestClient client;
  ASSERT_TRUE(client.Connect(port, nullptr, "127.0.0.2"));
  // The loop gives the driver turns of 5 ms for at most five seconds. It can end on the deadline
  // as well as on success, so the state is checked again after it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (net.TcpStatus(handle) != kStateEstablished && std::chrono::steady_clock::now() < deadline) {
    driver.WaitForActivity(5, -1);
  }
  EXPECT_EQ(net.TcpStatus(handle), kStateEstablished);
  driver.CloseAll();
}

}  // namespace
}  // namespace tarnwick
