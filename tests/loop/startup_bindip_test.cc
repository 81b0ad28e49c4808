// Start-up with a bind address: every listener, passive ones included, binds
// it; an address the machine cannot bind stops start-up before any listener.
#include <gtest/gtest.h>

#include <string>

#include "core/config_loader.h"
#include "core/server.h"
#include "host/signals.h"
#include "loop/startup.h"
#include "net/socket_layer.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TestClient;
using testing::TestServer;

std::string PortLines(const ServerConfig& config) {
  return "porthttp " + std::to_string(config.porthttp) + "\r\nportftp " + std::to_string(config.portftp) +
         "\r\nportdata " + std::to_string(config.portdata) + "\r\n";
}

TEST(StartupBindipTest, ListenersBindTheAddressAndAnEmptyMyipBecomesIt) {
  ClearStopRequest();
  TestServer t;
  // Copied before start-up reads the file, so the checks use the same ports that were written into
  // it.
  const ServerConfig ports = t.server.config;
  t.dir.Write("TARNWICK.INI", PortLines(ports) + "bindip 127.0.0.2\r\n");
  StartServer(t.server, t.driver, t.machine);
  // The file has no myip line; the value comes from bindip, with commas in place of the dots.
  EXPECT_EQ(t.server.config.myip, "127,0,0,2");
  SocketHandle passive = t.net.TcpListen(ports.portdata);  // as PASV opens it
  ASSERT_GE(passive, 0);
  for (int port : {int{ports.porthttp}, int{ports.portftp}, int{ports.portdata}}) {
    TestClient client;
    // A listener bound to all local addresses would accept here too, so this refusal tells a bound
    // address from an ignored one.
    EXPECT_FALSE(client.Connect(port, nullptr, "127.0.0.1")) << port;
    EXPECT_TRUE(client.Connect(port, nullptr, "127.0.0.2")) << port;
  }
  ShutdownServer(t.server);
}

TEST(StartupBindipTest, AnAddressThisMachineCannotBindStopsStartUpNamingFileLineAndValue) {
  TestServer t;
  const ServerConfig ports = t.server.config;
  // Commas separate the numbers here, while the error text shows the same address with dots.
  t.dir.Write("TARNWICK.INI", PortLines(ports) + "bindip 192,0,2,1\r\n");
  try {
    StartServer(t.server, t.driver, t.machine);
    ADD_FAILURE() << "start-up went on with an address it cannot bind";
  } catch (const StartupError& error) {
    EXPECT_EQ(std::string(error.what()),
              "TARNWICK.INI line 4: bindip 192.0.2.1 cannot be bound: cannot assign requested address");
  }
  EXPECT_EQ(t.driver.OpenSocketCount(), 0);
}

}  // namespace
}  // namespace tarnwick
