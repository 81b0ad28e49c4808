#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ftp/serve_ftp_slot.h"
#include "http/serve_http_slot.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

TempDirectory::TempDirectory() {
  std::string pattern = (fs::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TempDirectory::Write(std::string_view relative, std::string_view content) const {
  fs::path target = fs::path(path_) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempDirectory::MakeDirectory(std::string_view relative) const {
  fs::create_directories(fs::path(path_) / relative);
}

std::string TempDirectory::Read(std::string_view relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDirectory::Exists(std::string_view relative) const {
  return fs::exists(fs::path(path_) / relative);
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path) {
  previous_ = fs::current_path().string();
  fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

namespace {

bool PortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

}  // namespace

std::int16_t FreePort(int count) {
  static std::mt19937 random(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = 20000 + static_cast<int>(random() % static_cast<unsigned>(12000 - count));
    bool free = true;
    for (int i = 0; i < count && free; ++i) free = PortIsFree(port + i);
    if (free) return static_cast<std::int16_t>(port);
  }
  return 0;
}

bool ServerPortsWork(const ServerConfig& config) {
  const int lastPassive = config.portdata + static_cast<int>(kSlotCount) - 1;
  auto passive = [&](int port) { return port >= config.portdata && port <= lastPassive; };
  return config.porthttp > 0 && config.portftp > 0 && config.portdata > 0 && config.porthttp != config.portftp &&
         !passive(config.porthttp) && !passive(config.portftp);
}

void PickServerPorts(ServerConfig& config, bool keepPortdata) {
  // Ports drawn one by one may collide (the same port twice, or one inside
  // the passive range), which start-up refuses; draw again until they fit.
  for (int attempt = 0; attempt < 100; ++attempt) {
    config.porthttp = FreePort();
    config.portftp = FreePort();
    // The whole passive range: its ports are listened on only at PASV, and
    // another test's server may hold one of them for its whole run.
    if (!keepPortdata) config.portdata = FreePort(static_cast<int>(kSlotCount));
    if (ServerPortsWork(config)) return;
  }
}

TestServer::TestServer() {
  machine.Install(kDefaultDriverVector, &driver);
  files.SetWindowTable(machine.memory());  // downloads go through file windows, as in the program
  PickServerPorts(server.config, false);
  server.config.myip = "127,0,0,1";
  server.config.bindip = "127.0.0.1";
  driver.SetListenAddress({127, 0, 0, 1});
}

TestServer::~TestServer() { driver.CloseAll(); }

void TestServer::Listen() {
  std::int16_t vector = server.config.tcpdrv;
  net.TcpStartup(vector);
  server.config.tcpdrv = vector;
  net.SetDriverTimeout(1);
  net.SetPacketLength(server.config.pktlen);
  for (SocketHandle h = 0; h <= 27; ++h) net.TcpClose(h);
  // Tests run in parallel processes: a port found free a moment ago may be
  // taken by now, so a failed listener picks fresh ports and starts over.
  for (int attempt = 0; attempt < 10; ++attempt) {
    bool listening = true;
    for (int i = 0; i <= server.config.lastHttpSlot; ++i) {
      HttpSlot& slot = server.httpSlots[static_cast<std::size_t>(i)];
      slot = HttpSlot{};
      slot.handle = net.TcpListen(server.config.porthttp);
      listening = listening && slot.handle >= 0;
    }
    for (int i = 0; i <= server.config.lastFtpSlot; ++i) {
      FtpSlot& slot = server.ftpSlots[static_cast<std::size_t>(i)];
      slot = FtpSlot{};
      slot.controlHandle = net.TcpListen(server.config.portftp);
      listening = listening && slot.controlHandle >= 0;
    }
    if (listening) return;
    for (SocketHandle h = 0; h < 64; ++h) net.TcpClose(h);
    PickServerPorts(server.config, true);
  }
}

void TestServer::Pass(int count) {
  for (int n = 0; n < count; ++n) {
    for (int i = 0; i <= server.config.lastHttpSlot; ++i) ServeHttpSlot(server, i);
    for (int i = 0; i <= server.config.lastFtpSlot; ++i) ServeFtpSlot(server, i);
    // As the loop has it done at the end of every pass.
    driver.SendWritten();
  }
}

}  // namespace tarnwick::testing
