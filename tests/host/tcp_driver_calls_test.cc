// The emulated driver called directly with register blocks, as a resident
// driver is: the error code each call leaves in DL, the handle in BX, the
// host's error number in AX after a failed open, the time-out of an active
// open, the send room of the connection record, writes from a window on a
// file, and the idle wait waking when a stalled queue can move again.
#include "host/tcp_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "host/driver_interface.h"
#include "host/file_window.h"
#include "host/machine.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::FreePort;
using Clock = std::chrono::steady_clock;

constexpr int kVector = kDefaultDriverVector;

// SI and DI of an active open to 127.0.0.1.
constexpr RegisterBlock kLoopback = [] {
  RegisterBlock r;
  SetOpenAddress(r, {127, 0, 0, 1});
  return r;
}();

// A loopback socket bound to 127.0.0.1:`port`, listening with `backlog`.
int ListenOn(int port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class DriverCallsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(TcpDriverOptions{}); }
  void TearDown() override { driver->CloseAll(); }

  void Start(TcpDriverOptions options) {
    if (driver) driver->CloseAll();
    machine.Install(kVector, nullptr);
    driver = std::make_unique<EmulatedTcpDriver>(machine.memory(), options);
    machine.Install(kVector, driver.get());
  }

  // Raises the driver with the registers given; the registers that come back.
  RegisterBlock Raise(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                      std::uint16_t si = 0, std::uint16_t di = 0, std::uint16_t es = 0) {
    RegisterBlock r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.si = si;
    r.di = di;
    r.es = es;
    machine.Raise(kVector, r);
    return r;
  }

  // A handle established with a loopback client; the client's descriptor in
  // `client`.
  std::uint16_t Established(int& client, int receiveBuffer = 0) {
    int port = FreePort();
    RegisterBlock open = Raise(kDriverPassiveOpen, static_cast<std::uint16_t>(port), 0, 18);
    client = testing::ConnectBlocking(port, receiveBuffer);
    for (int i = 0; i < 1000 && StatusState(Raise(kDriverStatus, open.bx)) != kStateEstablished; ++i) driver->WaitForActivity(5, -1);
    return open.bx;
  }

  // A 32-bit field (at `offset`) of the connection record that a status
  // call on `handle` fills.
  std::uint32_t StatusField(std::uint16_t handle, std::size_t offset) {
    RegisterBlock status = Raise(kDriverStatus, handle);
    return RecordLong(machine.memory().Resolve(status.es, status.di, kConnectionRecordSize) + offset);
  }

  Machine machine;
  std::unique_ptr<EmulatedTcpDriver> driver;
};

TEST_F(DriverCallsTest, EveryCallLeavesItsErrorCodeInDl) {
  TcpDriverOptions options;
  options.handleCount = 2;
  Start(options);
  const int port = FreePort();
  ASSERT_GT(port, 0);

  RegisterBlock info = Raise(kDriverInformation);
  EXPECT_EQ(info.ax, 0);
  EXPECT_EQ(ErrorCode(info), kErrNone);
  EXPECT_NE(machine.memory().Resolve(info.es, info.di, kDriverInfoRecordSize), nullptr);
  EXPECT_EQ(ErrorCode(Raise(kDriverPoll)), kErrNone);
  EXPECT_EQ(ErrorCode(Raise(0x7777)), kErrBadCall);  // no such function

  // A free number: state 0, and every call on it is a bad handle.
  RegisterBlock status = Raise(kDriverStatus, 1);
  EXPECT_EQ(StatusState(status), kStateClosed);
  EXPECT_EQ(ErrorCode(status), kErrBadHandle);
  EXPECT_EQ(ErrorCode(Raise(kDriverClose, 1, 0, 18)), kErrBadHandle);
  EXPECT_EQ(ErrorCode(Raise(kDriverCloseSecond, 1, 0, 1)), kErrBadHandle);
  RegisterBlock read = Raise(kDriverRead, 1, 4096);
  EXPECT_EQ(read.ax, 0);
  EXPECT_EQ(ErrorCode(read), kErrBadHandle);
  EXPECT_EQ(ErrorCode(Raise(kDriverWrite, 1, 0)), kErrBadHandle);
  EXPECT_EQ(ErrorCode(Raise(kDriverStatus, 40000)), kErrBadHandle);  // outside the table

  // Passive opens until the table of two is full.
  RegisterBlock first = Raise(kDriverPassiveOpen, static_cast<std::uint16_t>(port), 0, 18);
  EXPECT_EQ(first.bx, 0);
  EXPECT_EQ(ErrorCode(first), kErrNone);
  RegisterBlock second = Raise(kDriverPassiveOpen, static_cast<std::uint16_t>(port), 0, 18);
  EXPECT_EQ(second.bx, 1);
  EXPECT_EQ(ErrorCode(Raise(kDriverStatus, 1)), kErrNone);
  EXPECT_EQ(StatusState(Raise(kDriverStatus, 1)), kStateListening);
  RegisterBlock full = Raise(kDriverPassiveOpen, static_cast<std::uint16_t>(port), 0, 18);
  EXPECT_EQ(full.bx, kNoHandle);
  EXPECT_EQ(ErrorCode(full), kErrNoHandles);
  EXPECT_EQ(ErrorCode(Raise(kDriverClose, 0, 0, 18)), kErrNone);
  EXPECT_EQ(ErrorCode(Raise(kDriverCloseSecond, 0, 0, 1)), kErrBadHandle);  // the number is free after the first close

  // A port someone else holds: no handle, err_critical, the host's reason in AX.
  const int taken = FreePort();
  int holder = ListenOn(taken, 1);
  ASSERT_GE(holder, 0);
  // Bound to 127.0.0.1 only; the driver binds every address, which collides.
  RegisterBlock refused = Raise(kDriverPassiveOpen, static_cast<std::uint16_t>(taken), 0, 18);
  close(holder);
  EXPECT_EQ(refused.bx, kNoHandle);
  EXPECT_EQ(ErrorCode(refused), kErrCritical);
  EXPECT_EQ(refused.ax, EADDRINUSE);

  // An active open that nothing answers.
  const int nobody = FreePort();
  RegisterBlock connect = Raise(kDriverActiveOpen, 0, static_cast<std::uint16_t>(nobody), 18, kLoopback.si, kLoopback.di);
  EXPECT_EQ(connect.bx, kNoHandle);
  EXPECT_EQ(ErrorCode(connect), kErrCritical);
  EXPECT_EQ(connect.ax, ECONNREFUSED);
}

TEST_F(DriverCallsTest, AReadOrWriteWhoseBufferIsNotRegisteredIsABadCall) {
  int client = -1;
  std::uint16_t handle = Established(client);
  ASSERT_GE(client, 0);
  ASSERT_EQ(StatusState(Raise(kDriverStatus, handle)), kStateEstablished);
  const std::uint16_t kNoSegment = 0x7FFF;
  RegisterBlock read = Raise(kDriverRead, handle, 4096, 0, 0, 0, kNoSegment);
  EXPECT_EQ(read.ax, 0);
  EXPECT_EQ(ErrorCode(read), kErrBadCall);
  EXPECT_EQ(ErrorCode(Raise(kDriverWrite, handle, 10, 0, 0, 0, kNoSegment)), kErrBadCall);
  EXPECT_EQ(StatusState(Raise(kDriverStatus, handle)), kStateEstablished);  // the connection is unharmed
  close(client);
}

TEST_F(DriverCallsTest, AnActiveOpenReturnsAtOnceAndGivesUpAfterItsTimeOut) {
  // A listener whose accept queue is full drops new handshakes, so a
  // connect to it stays under way until the time-out in DX runs out.
  const int port = FreePort();
  int listener = ListenOn(port, 0);
  ASSERT_GE(listener, 0);
  int queued = testing::ConnectBlocking(port);
  ASSERT_GE(queued, 0);
  const std::uint16_t kTicks = 5;  // about 0.27 seconds
  auto start = Clock::now();
  RegisterBlock r = Raise(kDriverActiveOpen, 0, static_cast<std::uint16_t>(port), kTicks, kLoopback.si, kLoopback.di);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));  // the call never waits
  ASSERT_NE(r.bx, kNoHandle);
  EXPECT_EQ(ErrorCode(r), kErrNone);
  const std::uint16_t handle = r.bx;
  EXPECT_EQ(StatusState(Raise(kDriverStatus, handle)), kStateSynSent);
  int state = kStateSynSent;
  while (state == kStateSynSent && Clock::now() - start < std::chrono::seconds(3)) {
    driver->WaitForActivity(10, -1);
    state = StatusState(Raise(kDriverStatus, handle));
  }
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(state, kStateClosed);
  EXPECT_GE(elapsed, std::chrono::milliseconds(250));
  EXPECT_LT(elapsed, std::chrono::seconds(1));
  Raise(kDriverClose, handle, 0, 0);
  EXPECT_EQ(driver->OpenSocketCount(), 0);
  close(queued);
  close(listener);
}

TEST_F(DriverCallsTest, AClosedConnectionWhosePeerNeverClosesIsLetGoAfterTheDrain) {
  TcpDriverOptions options;
  options.drainSeconds = 0.3;
  options.listenerGraceSeconds = 0;
  Start(options);
  int client = -1;
  std::uint16_t handle = Established(client);
  ASSERT_GE(client, 0);
  ASSERT_EQ(send(client, "unread", 6, MSG_NOSIGNAL), 6);
  Raise(kDriverClose, handle, 0, 18);
  Raise(kDriverCloseSecond, handle, 0, 1);
  EXPECT_EQ(StatusState(Raise(kDriverStatus, handle)), kStateClosed);  // the number is free at once
  EXPECT_GE(driver->OpenSocketCount(), 1);  // the socket still drains
  // The client keeps its end open; the driver closes its own after the drain.
  auto end = Clock::now() + std::chrono::seconds(5);
  while (driver->OpenSocketCount() != 0 && Clock::now() < end) driver->WaitForActivity(10, -1);
  EXPECT_EQ(driver->OpenSocketCount(), 0);
  // What the client was sent ends in an orderly close, not a reset.
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0);
  close(client);
}

// The send room tells how much the connection takes at once: written back
// to back in one turn, that much leaves the driver holding nothing. Once the
// client has stopped reading and the buffers are full, the room is 0.
TEST_F(DriverCallsTest, TheSendRoomIsWhatTheConnectionTakesAtOnce) {
  int client = -1;
  std::uint16_t handle = Established(client);
  ASSERT_GE(client, 0);
  static std::uint8_t block[4096];
  std::uint16_t segment = machine.memory().Register(block, sizeof block);
  auto record = [&](std::size_t offset) { return StatusField(handle, offset); };
  // Nothing written yet: the driver does not ask.
  EXPECT_EQ(record(kConnectionSendRoom), 0u);
  Raise(kDriverWrite, handle, 1, 0, 0, 0, segment);

  int turns = 0;
  bool filled = false;
  for (; turns < 10000 && !filled; ++turns) {
    std::uint32_t room = record(kConnectionSendRoom);
    if (room == 0) {
      filled = true;
      break;
    }
    for (std::uint32_t left = room; left > 0;) {
      auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(left, sizeof block));
      Raise(kDriverWrite, handle, count, 0, 0, 0, segment);
      left -= count;
    }
    EXPECT_EQ(record(kConnectionQueuedBytes), 0u) << "turn " << turns << ", room " << room;
  }
  EXPECT_TRUE(filled) << "the room never ran out for a client that reads nothing";
  EXPECT_EQ(record(kConnectionQueuedBytes), 0u);
  machine.memory().Unregister(segment);
  close(client);
}

// Bytes written from a window on a file are taken from the file, never from
// the window's memory: a file cut short meanwhile would make that memory a
// fault to read. The connection breaks instead, whatever the write's size.
TEST_F(DriverCallsTest, AWriteFromAWindowOnAFileCutShortBreaksTheConnectionWithoutTouchingIt) {
  for (std::uint16_t count : {std::uint16_t{100}, std::uint16_t{4096}}) {
    SCOPED_TRACE(count);
    int client = -1;
    std::uint16_t handle = Established(client);
    ASSERT_GE(client, 0);
    char name[] = "/tmp/tarnwick-window-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(ftruncate(fd, 64 * 1024), 0);
    FileWindow window;
    ASSERT_TRUE(window.Open(machine.memory(), fd, 64 * 1024));
    ASSERT_EQ(ftruncate(fd, 0), 0);  // the window's pages are past the end now
    std::uint16_t segment = machine.memory().Register(const_cast<std::uint8_t*>(window.data()) + 8192, count);
    Raise(kDriverWrite, handle, count, 0, 0, 0, segment);
    EXPECT_EQ(StatusState(Raise(kDriverStatus, handle)), kStateClosed);
    machine.memory().Unregister(segment);
    window.Close();
    close(fd);
    close(client);
  }
}

TEST_F(DriverCallsTest, TheIdleWaitWakesWhenAQueueCanMoveAgain) {
  int client = -1;
  std::uint16_t handle = Established(client);
  ASSERT_GE(client, 0);
  // Far more than the socket buffers hold, to a client that does not read yet.
  static std::uint8_t block[4096];
  std::uint16_t segment = machine.memory().Register(block, sizeof block);
  for (int i = 0; i < 4096; ++i) Raise(kDriverWrite, handle, sizeof block, 0, 0, 0, segment);
  ASSERT_GT(StatusField(handle, kConnectionQueuedBytes), 0u);
  driver->WaitForActivity(0, -1);
  driver->TakeActivity();

  // The client drains what has arrived; the server's socket has room again,
  // and the wait returns for it instead of sleeping its whole time.
  // Everything the server's kernel holds is read, so its socket is empty.
  std::string sink(1 << 20, '\0');
  auto drainEnd = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < drainEnd) {
    pollfd entry{client, POLLIN, 0};
    if (poll(&entry, 1, 50) <= 0 || recv(client, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
  }
  auto start = Clock::now();
  driver->WaitForActivity(3000, -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  machine.memory().Unregister(segment);
  close(client);
}

}  // namespace
}  // namespace tarnwick
