// The emulated driver through the socket layer, against real loopback
// clients on 127.0.0.1.
#include "host/tcp_driver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/machine.h"
#include "net/socket_layer.h"
#include "tests/support/child_process.h"
#include "tests/support/test_client.h"

namespace tarnwick {
namespace {

using testing::TestClient;

// Runs `setUp` in a child process and, unless it returns why it could not
// (a text), `probe` on a fresh machine with the driver installed and probed;
// the child's text comes back. For what only a process of its own may do:
// a network namespace, capabilities given up.
std::string InChildWithAFreshDriver(const std::function<std::string()>& setUp,
                                    const std::function<std::string(SocketLayer&)>& probe) {
  // The machine, driver and socket layer are built inside the child and after setUp, so that
  // start-up probes the changed process, for example its empty network namespace, and not the
  // parent's surroundings.
  return testing::RunInChild([&] {
    std::string answer = setUp();
    // A text from setUp takes the place of the probe's answer, so callers must be able to tell the
    // two apart. Both tests here do so by a text that starts with "cannot" and then skip.
    if (!answer.empty()) return answer;
    Machine childMachine;
    EmulatedTcpDriver childDriver(childMachine.memory());
    childMachine.Install(kDefaultDriverVector, &childDriver);
    SocketLayer childNet(childMachine);
    std::int16_t vector = 0;
    childNet.TcpStartup(vector);
    return probe(childNet);
  });
}

using Clock = std::chrono::steady_clock;

// A port in [low, high) that nothing on the machine holds at the moment.
int PickPort(int low = 20000, int high = 32000) {
  // The generator is static, so it is seeded once per process and later calls go on in the same
  // sequence. Process id and clock together make test processes that run side by side start at
  // different ports.
  static std::mt19937 random(static_cast<unsigned>(getpid()) * 2654435761u ^
                             static_cast<unsigned>(Clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 500; ++attempt) {
    // The remainder runs from 0 to high - low - 1, so the defaults give 20000 to 31999 and high
    // itself is not picked.
    int port = low + static_cast<int>(random() % static_cast<unsigned>(high - low));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The address is left at zero, the wildcard, and SO_REUSEADDR is not set, so a port held on
    // one local address, or still in TIME_WAIT, counts as taken.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  // Zero is no usable port and means that 500 tries failed. The privileged port test relies on it
  // to skip.
  return 0;
}

// Counts the entries of /proc/self/fd except "." and "..". The descriptor opendir uses is counted
// too, so the result is one higher than the number held outside this call. That cancels out when
// two results are compared, which is how the tests use it. If the directory cannot be opened the
// result is -1.
int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// Whether the peer closed the connection (not reset it).
bool Ended(const TestClient& client) { return client.PeerClosed() && client.ReadError() == 0; }

// Fixture that holds a machine, a socket layer on it and a driver installed at the default vector.
// SetUp starts with default options, and a test that needs others calls Start again before it
// opens a handle. The driver works inside calls made by the test itself, so tests wait through
// Until and not by sleeping.
class TcpDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(TcpDriverOptions{}); }
  void TearDown() override { driver->CloseAll(); }

  // Replaces the driver and starts the socket layer on the new one. It can run more than once in a
  // test; handles from an earlier driver do not carry over, because its sockets are closed first.
  void Start(TcpDriverOptions options) {
    if (driver) driver->CloseAll();
    // The old driver is taken off the vector before the assignment below destroys it, since the
    // machine was given a plain pointer and would otherwise be left with a dangling one.
    machine.Install(kDefaultDriverVector, nullptr);
    driver = std::make_unique<EmulatedTcpDriver>(machine.memory(), options);
    machine.Install(kDefaultDriverVector, driver.get());
    std::int16_t vector = 0;
    ASSERT_EQ(net.TcpStartup(vector), 1);
    net.SetDriverTimeout(1);
    // The read test expects pieces of at most 4096 bytes, so a change here must be matched there.
    net.SetPacketLength(4096);
  }

  // Lets the driver work (idle waits of a few ms) until `done` holds or
  // `seconds` pass; true when it held.
  bool Until(const std::function<bool()>& done, double seconds = 5) {
    // The condition is tried before each wait, so one that already holds costs no delay, and once
    // more after the deadline, so that what arrived in the last wait still counts. It may be
    // called many times; conditions that collect bytes must therefore append to what they have.
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (done()) return true;
      driver->WaitForActivity(2, -1);
    }
    return done();
  }

  // Lets the bytes in flight arrive.
  void Settle(double seconds) {
    // The condition is false throughout, so the full time passes, but the driver keeps getting
    // turns, which a plain sleep would not give it.
    Until([] { return false; }, seconds);
  }

  // The order of these members matters. The socket layer is built from the machine and the driver
  // from its memory, and since members are destroyed in reverse order, the machine outlives both.
  Machine machine;
  SocketLayer net{machine};
  std::unique_ptr<EmulatedTcpDriver> driver;
};

TEST_F(TcpDriverTest, InformationNamesTheDriverAndAnOwnAddress) {
  EXPECT_EQ(net.driverInfo().text, "TARNWICK emulated TCP/IP driver");
  EXPECT_NE(net.driverInfo().ownAddress, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_NE(net.driverInfo().ownAddress[0], 0);
}

TEST_F(TcpDriverTest, AHostWithOnlyLoopbackGivesOwnAddress127001) {
  // A child in a network namespace of its own, which holds only the
  // loopback interface, probes a fresh driver and reports its address.
  std::string answer = InChildWithAFreshDriver(
      [] {
        // Making a network namespace needs a right that many hosts withhold. The error text then
        // begins with "cannot", which turns the test into a skip below.
        if (unshare(CLONE_NEWNET) == 0) return std::string();
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
      },
      [](SocketLayer& childNet) {
        const auto& a = childNet.driverInfo().ownAddress;
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
               std::to_string(a[3]);
      });
  if (answer.rfind("cannot", 0) == 0) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "127.0.0.1");
}

// Eight handles listen on one port and share one real listener. The test then checks that each
// connection goes to one handle, and that a ninth client can connect without being served until a
// handle listens again.
TEST_F(TcpDriverTest, EightListenersServeEightClientsAndTheNinthWaitsInTheBacklog) {
  int port = PickPort();
  std::vector<SocketHandle> handles;
  for (int i = 0; i < 8; ++i) {
    handles.push_back(net.TcpListen(port));
    ASSERT_GE(handles.back(), 0);
    EXPECT_EQ(net.TcpStatus(handles.back()), kStateListening);
    EXPECT_EQ(net.TcpPeerAddress(handles.back()), "0.0.0.0");
  }
  EXPECT_EQ(std::set<SocketHandle>(handles.begin(), handles.end()).size(), 8u);
  EXPECT_EQ(driver->OpenSocketCount(), 1);  // one real listener for the port

  TestClient clients[9];
  // All nine connects succeed although there are eight handles, because the kernel completes a
  // connection in the backlog before the program accepts it.
  for (TestClient& client : clients) ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] {
    int established = 0;
    for (SocketHandle h : handles) established += net.TcpStatus(h) == kStateEstablished;
    return established == 8;
  }));
  for (SocketHandle h : handles) {
    EXPECT_EQ(net.TcpPeerAddress(h), "127.0.0.1");
    // The greeting carries the handle's number, so two clients served by the same handle would
    // send equal texts into the set below and make it smaller than eight.
    net.TcpWrite(h, "handle " + std::to_string(h) + "\n");
  }

  std::set<std::string> greetings;
  std::string ninth;
  std::string received[9];
  // The result is not asserted here, because the counts below show more clearly what went wrong. A
  // greeting counts once its newline is there, so a part of one is not taken for the whole.
  Until([&] {
    int complete = 0;
    for (int i = 0; i < 9; ++i) {
      received[i] += clients[i].ReadAvailable();
      complete += !received[i].empty() && received[i].back() == '\n';
    }
    return complete == 8;
  });
  int served = 0;
  for (int i = 0; i < 9; ++i) {
    if (received[i].empty()) {
      ninth = "waiting";
      continue;
    }
    ++served;
    greetings.insert(received[i]);
  }
  EXPECT_EQ(served, 8);
  EXPECT_EQ(greetings.size(), 8u);  // each client served by its own handle
  ASSERT_EQ(ninth, "waiting");

  // A handle that closes and listens again takes the waiting client.
  net.TcpClose(handles[0]);
  SocketHandle again = net.TcpListen(port);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(Until([&] { return net.TcpStatus(again) == kStateEstablished; }));
  net.TcpWrite(again, "late\n");
  EXPECT_TRUE(Until([&] {
    // The one client with nothing received so far is the ninth, so the loop finds it without the
    // test having to remember its index.
    for (int i = 0; i < 9; ++i) {
      if (received[i].empty()) {
        received[i] = clients[i].ReadAvailable();
        if (!received[i].empty()) return received[i] == "late\n";
        return false;
      }
    }
    return true;
  }));
}

// Connections that arrive while no handle listens are accepted into the driver's own line. The
// test follows that line as it shrinks from two to one to none, oldest first.
TEST_F(TcpDriverTest, ConnectionsWaitingWhileEveryHandleIsBusyAreToldAndTakenInOrder) {
  int port = PickPort();
  SocketHandle busy = net.TcpListen(port);
  TestClient holder, first, second;
  ASSERT_TRUE(holder.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(busy) == kStateEstablished; }));
  EXPECT_EQ(net.TcpConnectionStatus(busy).waiting, 0);
  ASSERT_TRUE(first.Connect(port));
  // The second argument is the client's own address. A different source address lets the test tell
  // the two waiting connections apart, by the peer address and by the waitingElsewhere count.
  if (!second.Connect(port, "127.0.0.2")) GTEST_SKIP() << "cannot bind 127.0.0.2";
  first.Send("first");
  // Nobody listens on the port: the driver takes both into its line.
  ASSERT_TRUE(Until([&] { return net.TcpConnectionStatus(busy).waiting == 2; }));
  EXPECT_EQ(net.TcpConnectionStatus(busy).waitingElsewhere, 1);  // the one from 127.0.0.2
  // The four are the real listener, the holder's connection and the two waiting ones.
  EXPECT_EQ(driver->OpenSocketCount(), 4);

  // The next listener takes the oldest, with what it sent meanwhile.
  net.TcpClose(busy);
  SocketHandle next = net.TcpListen(port);
  // There is no waiting here: the listen call itself hands over a connection from the line, so the
  // state is established as soon as it returns.
  ASSERT_EQ(net.TcpStatus(next), kStateEstablished);
  EXPECT_EQ(net.TcpPeerAddress(next), "127.0.0.1");
  EXPECT_TRUE(Until([&] { return net.TcpRead(next) == "first"; }));
  ConnectionStatus status = net.TcpConnectionStatus(next);
  // The second client alone is left in line, so it makes up both counts.
  EXPECT_EQ(status.waiting, 1);
  EXPECT_EQ(status.waitingElsewhere, 1);
  SocketHandle last = net.TcpListen(port);
  ASSERT_EQ(net.TcpStatus(last), kStateEstablished);
  EXPECT_EQ(net.TcpPeerAddress(last), "127.0.0.2");
  EXPECT_EQ(net.TcpConnectionStatus(next).waiting, 0);
}

// Handing a closed number out last keeps a late call with the old number from reaching somebody
// else's connection for as long as possible.
TEST_F(TcpDriverTest, AClosedNumberIsHandedOutLastAndReadsClosedMeanwhile) {
  int port = PickPort();
  SocketHandle closed = net.TcpListen(port);
  ASSERT_GE(closed, 0);
  net.TcpClose(closed);
  EXPECT_EQ(net.TcpStatus(closed), kStateClosed);

  // Every other free number (63 of the 64) is handed out before it.
  std::set<SocketHandle> others;
  for (int i = 0; i < 63; ++i) {
    SocketHandle h = net.TcpListen(port);
    ASSERT_GE(h, 0);
    EXPECT_NE(h, closed);
    others.insert(h);
    EXPECT_EQ(net.TcpStatus(closed), kStateClosed);
  }
  EXPECT_EQ(others.size(), 63u);
  // With 63 numbers taken, the closed one is the last that is free, so it has to come back now.
  EXPECT_EQ(net.TcpListen(port), closed);
  // The table is full now.
  EXPECT_LT(net.TcpListen(port), 0);
}

TEST_F(TcpDriverTest, FreeAndOutOfRangeNumbersAreHarmless) {
  int before = OpenDescriptorCount();
  // The values 0, 5 and 63 lie in the table but are free; 64 and 1000 lie just and far beyond its
  // end, and the negative ones include the lowest 16-bit value.
  for (SocketHandle h : {SocketHandle{0}, SocketHandle{5}, SocketHandle{63}, SocketHandle{64}, SocketHandle{1000},
                        SocketHandle{-1}, SocketHandle{-32768}}) {
    EXPECT_EQ(net.TcpStatus(h), kStateClosed) << h;
    EXPECT_EQ(net.TcpRead(h), "") << h;
    net.TcpWrite(h, "nobody listens");
    net.TcpClose(h);
    EXPECT_EQ(net.TcpPeerAddress(h), "0.0.0.0");
    EXPECT_EQ(net.TcpQueuedBytes(h), 0);
  }
  // Calls on such numbers must not open or close a descriptor by accident, so the count is
  // compared as well as the results.
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_EQ(driver->OpenSocketCount(), 0);
}

TEST_F(TcpDriverTest, APortThatCannotBeBoundIsReportedWithTheReason) {
  int port = PickPort();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The holder really listens, since Linux refuses a second bind to a listening port even when the
  // newcomer sets SO_REUSEADDR.
  ASSERT_EQ(listen(holder, 1), 0);
  EXPECT_LT(net.TcpListen(port), 0);
  EXPECT_EQ(net.LastOpenError(), "address already in use");
  close(holder);
  EXPECT_GE(net.TcpListen(port), 0);
  // An open that succeeds also clears the reason left by the failed one.
  EXPECT_EQ(net.LastOpenError(), "");
}

TEST_F(TcpDriverTest, APrivilegedPortWithoutTheRightIsReportedWithTheReason) {
  std::FILE* start = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r");
  // The usual limit of 1024 stands in when the file cannot be opened or read.
  int firstUnprivileged = 1024;
  if (start != nullptr) {
    if (std::fscanf(start, "%d", &firstUnprivileged) != 1) firstUnprivileged = 1024;
    std::fclose(start);
  }
  if (firstUnprivileged <= 1) GTEST_SKIP() << "every port is unprivileged on this host";
  // With the limit at 1024 this tries ports 624 to 1023. PickPort has to bind the port itself, so
  // under an account without that right it returns 0 and the test is skipped.
  int port = PickPort(std::max(1, firstUnprivileged - 400), firstUnprivileged);
  if (port == 0) GTEST_SKIP() << "no free privileged port";

  // The child gives up every capability, as a server started without the
  // right to bind low ports, and reports what the socket layer said.
  std::string answer = InChildWithAFreshDriver(
      [] {
        // Version 3 of the header takes two data blocks, each with 32 of the capability bits.
        // Zeroed blocks clear the effective, permitted and inheritable sets, and process id 0
        // means the caller.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        return syscall(SYS_capset, &header, data) == 0 ? std::string() : std::string("cannot drop capabilities");
      },
      [port](SocketLayer& childNet) {
        SocketHandle h = childNet.TcpListen(port);
        return h < 0 ? childNet.LastOpenError() : std::string("bound");
      });
  if (answer == "cannot drop capabilities") GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "permission denied") << "port " << port;
}

TEST_F(TcpDriverTest, PortsAboveSignedRangeWork) {
  // Read as a signed 16-bit number, 61000 would be -4536, so a port that passes through such a
  // type on its way must come out unharmed.
  int port = PickPort(61000, 65535);
  SocketHandle h = net.TcpListen(port);
  ASSERT_GE(h, 0);
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
}

TEST_F(TcpDriverTest, ReadsAndWritesPassEveryByteValue) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  EXPECT_EQ(net.TcpRead(h), "");  // nothing has arrived

  std::string all;
  // The bytes include zero and those above 127, so handling the data as a C string or as signed
  // values would show.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  client.Send(all);
  std::string got;
  // TCP keeps no message borders, so the bytes may come in several pieces and are collected until
  // the length is reached.
  ASSERT_TRUE(Until([&] {
    got += net.TcpRead(h);
    return got.size() >= all.size();
  }));
  EXPECT_EQ(got, all);

  // Reads take at most 4096 bytes each.
  std::string big(10000, 'b');
  client.Send(big);
  got.clear();
  ASSERT_TRUE(Until([&] {
    std::string piece = net.TcpRead(h);
    EXPECT_LE(piece.size(), 4096u);
    got += piece;
    return got.size() >= big.size();
  }));

  net.TcpWrite(h, all);
  std::string echoed;
  ASSERT_TRUE(Until([&] {
    echoed += client.ReadAvailable();
    return echoed.size() >= all.size();
  }));
  EXPECT_EQ(echoed, all);
}

TEST_F(TcpDriverTest, APeerThatClosesItsSideShowsCloseWaitAfterItsBytesAreRead) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  client.Send("last words");
  client.ShutdownWrite();
  // The peer's end of stream may have arrived already, but the state has to stay established while
  // its bytes are unread. Otherwise a server that looks at the state first would miss the last
  // words.
  ASSERT_TRUE(Until([&] { return net.TcpQueuedBytes(h) == 0 && net.TcpStatus(h) == kStateEstablished; }));
  std::string got;
  ASSERT_TRUE(Until([&] {
    got += net.TcpRead(h);
    return got == "last words";
  }));
  EXPECT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEnding; }));
}

TEST_F(TcpDriverTest, AResetPeerReadsClosed) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  // A reset is no orderly end: the state goes to closed and not to the ending state of the test
  // above.
  client.Reset();
  EXPECT_TRUE(Until([&] { return net.TcpStatus(h) == kStateClosed; }));
  // The number stays taken until its owner closes it.
  net.TcpWrite(h, "after the reset");
  EXPECT_EQ(net.TcpRead(h), "");
  EXPECT_EQ(driver->OpenSocketCount(), 1);  // only the listener
  net.TcpClose(h);
}

TEST_F(TcpDriverTest, WritesTheKernelDoesNotTakeAreQueuedAndDelivered) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  // The buffer is set before connecting so that the small window applies from the start, and the
  // driver's kernel side soon stops taking bytes.
  client.SetReceiveBuffer(4096);
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));

  // 4 MiB at once, far more than the socket buffers hold.
  std::string data;
  // The shift binds tighter than the comparison, so the limit is 4194304 bytes. The running
  // numbers "0,1,2," make a lost, doubled or swapped piece change the text.
  for (std::size_t i = 0; data.size() < 4u << 20; ++i) data += std::to_string(i) + ",";
  net.TcpWrite(h, data);
  EXPECT_GT(net.TcpQueuedBytes(h), 0);
  std::string got;
  ASSERT_TRUE(Until([&] {
    got += client.ReadAvailable();
    return got.size() >= data.size();
  }, 20));
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
  EXPECT_TRUE(got == data);
  EXPECT_EQ(net.TcpQueuedBytes(h), 0);
}

TEST_F(TcpDriverTest, SixteenMegabytesToASlowReaderArriveWholeWithABoundedQueue) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  client.SetReceiveBuffer(16384);
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));

  constexpr std::size_t kTotal = 16u << 20;
  constexpr std::int64_t kLowWater = 16384;  // the sender's pacing threshold
  // Multiplying by 131 alone repeats every 256 bytes; the added i / 4093 shifts the pattern, so a
  // block moved by a multiple of 256 is noticed more readily. For example, byteAt(1) is 131 and
  // byteAt(2) is 262 & 255, which is 6.
  auto byteAt = [](std::size_t i) { return static_cast<char>((i * 131 + i / 4093) & 0xFF); };
  std::size_t written = 0, received = 0;
  std::int64_t largestQueue = 0;
  bool inOrder = true;
  std::string chunk;
  auto end = Clock::now() + std::chrono::seconds(60);
  while (received < kTotal && Clock::now() < end) {
    std::int64_t queued = net.TcpQueuedBytes(h);
    largestQueue = std::max(largestQueue, queued);
    // A write happens while fewer than 16384 bytes are queued and adds at most 4096. The queue can
    // thus reach 16383 + 4096 = 20479, just under the bound checked at the end.
    if (written < kTotal && queued < kLowWater) {
      chunk.clear();
      for (std::size_t i = 0; i < 4096 && written + i < kTotal; ++i) chunk.push_back(byteAt(written + i));
      net.TcpWrite(h, chunk);
      written += chunk.size();
    }
    // The reader takes less a turn than the writer gives.
    std::string got = client.ReadAvailable(3000);
    // After the first wrong byte the comparison is cut short and received stops counting, so its
    // value then shows where the stream went wrong, and the loop runs on to its deadline.
    for (char c : got) inOrder = inOrder && c == byteAt(received++);
    // The loop pauses when the client got nothing. While bytes flow it goes round without waiting.
    if (got.empty()) driver->WaitForActivity(1, -1);
  }
  EXPECT_EQ(received, kTotal);
  EXPECT_TRUE(inOrder);
  EXPECT_GT(largestQueue, 0);  // the reader did push back
  EXPECT_LT(largestQueue, kLowWater + 4096);
}

TEST_F(TcpDriverTest, APeerThatStopsReadingIsDroppedAfterTheStallLimit) {
  TcpDriverOptions options;
  // A short limit keeps the test quick; the five seconds allowed below leave ample room for a slow
  // host.
  options.stallLimitSeconds = 0.3;
  Start(options);
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  client.SetReceiveBuffer(4096);
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  // The client does not read at all, and 8 MiB exceed what the socket buffers take, so a rest
  // stays queued and makes no progress.
  net.TcpWrite(h, std::string(8u << 20, 's'));
  ASSERT_GT(net.TcpQueuedBytes(h), 0);
  EXPECT_EQ(net.TcpStatus(h), kStateEstablished);
  EXPECT_TRUE(Until([&] { return net.TcpStatus(h) == kStateClosed; }, 5));
  EXPECT_EQ(driver->OpenSocketCount(), 1);  // only the listener
}

// On Linux, closing a socket with unread input sends a reset, which can destroy a reply still on
// its way. The driver therefore has to free the number at once but keep the real socket until the
// reply is through.
TEST_F(TcpDriverTest, CloseDeliversTheWholeReplyAlthoughInputWasNeverRead) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  client.SetReceiveBuffer(8192);
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  // A POST whose body the server never reads, answered with a page.
  client.Send("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'p'));
  // The request must have arrived before the close, or there would be no unread input to cause a
  // reset.
  Settle(0.05);
  std::string reply = "HTTP/1.1 501 Not Implemented\r\n\r\n" + std::string(300000, 'r');
  net.TcpWrite(h, reply);
  net.TcpClose(h);
  EXPECT_EQ(net.TcpStatus(h), kStateClosed);  // the number is free at once

  std::string got;
  ASSERT_TRUE(Until([&] {
    got += client.ReadAvailable();
    return client.PeerClosed();
  }, 10));
  // No read error means the stream ended in order and was not cut off by a reset.
  EXPECT_EQ(client.ReadError(), 0);
  EXPECT_EQ(got.size(), reply.size());
  EXPECT_TRUE(got == reply);
  client.Close();
  // Once the client has closed too, the kept socket goes away and the listener alone remains.
  EXPECT_TRUE(Until([&] { return driver->OpenSocketCount() == 1; }));
}

TEST_F(TcpDriverTest, APortWhoseLastConnectionIsInTimeWaitBindsAgain) {
  TcpDriverOptions options;
  // Without a grace period the real listener goes soon after its last use, so the second TcpListen
  // has to bind the port afresh.
  options.listenerGraceSeconds = 0;
  Start(options);
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }));
  // We close first, so our end of the connection stays in TIME_WAIT.
  net.TcpClose(h);
  ASSERT_TRUE(Until([&] {
    client.ReadAvailable();
    return Ended(client);
  }));
  client.Close();
  // A count of zero shows that the old listener is really gone; with it still open, the last check
  // would prove nothing about binding again.
  ASSERT_TRUE(Until([&] { return driver->OpenSocketCount() == 0; }));
  EXPECT_GE(net.TcpListen(port), 0) << net.LastOpenError();
}

// A listening socket of the test's own on 127.0.0.1; its port in `port`.
int TestListener(int backlog, int& port) {
  port = PickPort();
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns int. The caller owns the returned descriptor and closes it.
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(listener, backlog), 0);
  return listener;
}

TEST_F(TcpDriverTest, ActiveOpenReturnsAtOnceAndIsEstablishedOnALaterStatus) {
  int port = 0;
  int listener = TestListener(4, port);
  std::string target = "127.0.0.1";
  SocketHandle h = net.TcpConnect(target, port);
  ASSERT_GE(h, 0);
  SocketState first = net.TcpStatus(h);
  // On loopback the connection may be complete before the first look at the state, so both answers
  // are right.
  EXPECT_TRUE(first == kStateSynSent || first == kStateEstablished) << first;
  ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; }, 2));
  EXPECT_EQ(net.TcpPeerAddress(h), "127.0.0.1");
  net.TcpWrite(h, "data");
  net.TcpClose(h);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char buffer[16];
  // MSG_WAITALL waits for 16 bytes or the end of the stream. A result of 4 therefore shows both
  // that the text written just before the close arrived and that the end followed it.
  EXPECT_EQ(recv(accepted, buffer, sizeof buffer, MSG_WAITALL), 4);
  close(accepted);
  close(listener);

  // Nothing listens there now: no handle, or one that shows closed at once.
  SocketHandle refused = net.TcpConnect(target, port);
  // A refusal may be known during the call or only later, so both ways of reporting it are
  // accepted.
  if (refused < 0) {
    EXPECT_EQ(net.LastOpenError(), "connection refused");
  } else {
    EXPECT_TRUE(Until([&] { return net.TcpStatus(refused) == kStateClosed; }, 0.5));
    net.TcpClose(refused);
  }
}

TEST_F(TcpDriverTest, DescriptorsBalanceAfterTenThousandConnections) {
  TcpDriverOptions options;
  // The grace period lets one listener serve many rounds, and it is short enough for the count to
  // fall to zero at the end.
  options.listenerGraceSeconds = 0.1;
  Start(options);
  int before = OpenDescriptorCount();
  int port = PickPort();
  TestClient client;
  for (int i = 0; i < 10000; ++i) {
    SocketHandle h = net.TcpListen(port);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(client.Connect(port)) << i;
    ASSERT_TRUE(Until([&] { return net.TcpStatus(h) == kStateEstablished; })) << i;
    // Every second round closes with input the server has not read, so both ways of closing are
    // counted, and Ended demands an end without a reset in each.
    if (i % 2 == 0) client.Send("request");
    net.TcpWrite(h, "reply");
    net.TcpClose(h);
    std::string got;
    ASSERT_TRUE(Until([&] {
      got += client.ReadAvailable();
      return Ended(client);
    })) << i;
    ASSERT_EQ(got, "reply");
    client.Close();
  }
  // Sockets still being wound down and the listener in its grace period hold descriptors, so they
  // must be gone before the counts are compared.
  EXPECT_TRUE(Until([&] { return driver->OpenSocketCount() == 0; }));
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(TcpDriverTest, IdleWaitReturnsWhenSomethingIsReadyAndActivityIsReported) {
  int port = PickPort();
  SocketHandle h = net.TcpListen(port);
  // Opening the listener may count as activity. The first call clears the mark, so the second has
  // to answer false.
  driver->TakeActivity();
  EXPECT_FALSE(driver->TakeActivity());

  TestClient client;
  EXPECT_FALSE(driver->HoldsConnections());  // a listener alone
  ASSERT_TRUE(client.Connect(port));
  auto start = Clock::now();
  driver->WaitForActivity(3000, -1);
  // The wait may last 3000 ms, so returning within 1500 ms shows that the event ended it and not
  // the timeout.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));  // woken by the connection
  // The state is read without Until, as the one wait above must have accepted the connection.
  EXPECT_EQ(net.TcpStatus(h), kStateEstablished);
  EXPECT_TRUE(driver->TakeActivity());
  EXPECT_TRUE(driver->HoldsConnections());

  client.Send("x");
  start = Clock::now();
  driver->WaitForActivity(3000, -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));  // woken by the byte
  EXPECT_EQ(net.TcpRead(h), "x");
  EXPECT_TRUE(driver->TakeActivity());
  EXPECT_EQ(net.TcpRead(h), "");
  // A read that finds nothing does not count as activity.
  EXPECT_FALSE(driver->TakeActivity());

  // Input the server leaves unread wakes one wait, not every one.
  client.Send("ignored");
  // Settle runs waits of the driver, so the arrival of these bytes has already used up its one
  // wake when the timed wait begins.
  Settle(0.05);
  driver->WaitForActivity(0, -1);
  start = Clock::now();
  driver->WaitForActivity(60, -1);
  // The limit of 40 ms leaves some slack below the 60 ms asked for; a wait woken again by the old
  // bytes would return at once.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
  // Once read, new input of the same length is news again.
  EXPECT_EQ(net.TcpRead(h), "ignored");
  // Both texts are seven bytes long, so a driver that compares the unread length with the one it
  // saw last must forget the old length on a read.
  client.Send("another");
  // Settle would not do here, because its waits would use up the wake that is to be measured.
  usleep(50000);  // arrives without a wait of the driver seeing it first
  start = Clock::now();
  driver->WaitForActivity(3000, -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(net.TcpRead(h), "another");

  // The extra descriptor (the console's) wakes it too.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The byte is not read from the pipe, so this end stays readable and serves again as the second
  // descriptor below.
  ASSERT_EQ(write(pipeEnds[1], "k", 1), 1);
  start = Clock::now();
  driver->WaitForActivity(3000, pipeEnds[0]);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  // So does a second one (the password service's) beside a quiet first.
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);
  start = Clock::now();
  driver->WaitForActivity(3000, quiet[0], pipeEnds[0]);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  close(quiet[0]);
  close(quiet[1]);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
}  // namespace tarnwick
