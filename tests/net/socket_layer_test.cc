// The socket layer against a recording driver: the register blocks of every
// operation, and what the layer makes of the answers.
#include "net/socket_layer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/tcp_driver.h"
#include "net/conversion_error.h"
#include "tests/support/recording_driver.h"

namespace tarnwick {
namespace {

using testing::RecordingDriver;

constexpr int kVector = kDefaultDriverVector;

class SocketLayerTest : public ::testing::Test {
 protected:
  // Startup needs an answer waiting before it probes, so the information block is queued first.
  // Forget comes last and drops the probe from the record, which makes Call(0) the first call a
  // test causes itself.
  void SetUp() override {
    machine.Install(kVector, &driver);
    std::int16_t vector = kVector;
    driver.ThenAnswerInformation("test driver\xFF", {10, 1, 2, 3});
    ASSERT_EQ(net.TcpStartup(vector), 1);
    // One second becomes 18 ticks (18.2 rounded down), the DX value that the listen, connect and
    // close tests expect.
    net.SetDriverTimeout(1);
    net.SetPacketLength(1450);
    driver.Forget();
  }

  const RegisterBlock& Call(std::size_t i) const { return driver.calls().at(i); }

  void ExpectPoll(std::size_t i) const {
    EXPECT_EQ(Call(i).ax, kDriverPoll);
    EXPECT_EQ(Call(i).dx, 0);
  }

  // The order of these members matters: they are built from top to bottom, and both the driver and
  // the layer are constructed from the machine.
  Machine machine;
  RecordingDriver driver{machine.memory()};
  SocketLayer net{machine};
};

TEST(SocketLayerStartupTest, VectorZeroProbesNinetySevenAndStoresItBack) {
  Machine machine;
  RecordingDriver driver(machine.memory());
  SocketLayer net(machine);
  machine.Install(kVector, &driver);
  driver.ThenAnswerInformation("emulated\xFF", {192, 168, 1, 20});
  std::int16_t vector = 0;
  EXPECT_EQ(net.TcpStartup(vector), 1);
  EXPECT_EQ(vector, 97);
  EXPECT_EQ(net.driverVector(), 97);
  ASSERT_EQ(driver.calls().size(), 1u);
  EXPECT_EQ(driver.calls()[0].ax, kDriverInformation);
  EXPECT_EQ(net.driverInfo().ownAddress, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
  // The end byte 0xFF is neither part of the text nor counted in its length, which is 8 for
  // "emulated".
  EXPECT_EQ(net.driverInfo().text, "emulated");
  EXPECT_EQ(net.driverInfo().textLength, 8);
}

TEST(SocketLayerStartupTest, NoDriverLeavesTheLayerUnreadyAndHarmless) {
  Machine machine;
  RecordingDriver driver(machine.memory());
  SocketLayer net(machine);
  machine.Install(kVector, &driver);
  std::int16_t vector = 60;  // nothing installed there
  EXPECT_EQ(net.TcpStartup(vector), 0);
  EXPECT_EQ(vector, 60);
  EXPECT_EQ(net.driverVector(), 0);

  // A vector outside 0 to 255 raises nothing and is marked -1.
  vector = 300;
  EXPECT_EQ(net.TcpStartup(vector), 0);
  EXPECT_EQ(vector, -1);

  // A driver that answers with AX not 0 is no driver either.
  vector = kVector;
  // The vector is valid and the handler does run here, so the refusal comes from the answer in AX
  // alone.
  driver.Then([](RegisterBlock& r) { r.ax = 1; });
  EXPECT_EQ(net.TcpStartup(vector), 0);
  EXPECT_EQ(net.driverVector(), 0);

  // Unready: the calls go to vector 0 and report nothing.
  driver.Forget();
  EXPECT_EQ(net.TcpListen(80), kNoConnection);
  EXPECT_EQ(net.TcpStatus(3), kStateClosed);
  EXPECT_EQ(net.TcpRead(3), "");
  EXPECT_EQ(net.TcpPeerAddress(3), "0.0.0.0");
  EXPECT_EQ(net.TcpQueuedBytes(3), 0);
  net.TcpWrite(3, "lost");
  net.TcpClose(3);
  EXPECT_TRUE(driver.calls().empty());
}

TEST(SocketLayerStartupTest, InformationTextIsGatheredUpToEachEndByte) {
  struct Case {
    std::string window;  // bytes from offset 32 on; the rest is zero
    std::string text;
    int length;
  };
  const std::string zero(1, '\0');
  // The expected length is the offset of the last end byte, not the size of the text: A, B, 0xFF,
  // C, D puts it at 5 although four characters are kept. That literal is written in two halves
  // because C and D are hex digits and would otherwise be read as part of the \xFF escape.
  const std::vector<Case> kCases = {
      {"ABC\xFF", "ABC", 3},
      {"\xFF", "", 0},
      // Bytes after an end byte join the text at the next end byte.
      {"AB\xFF" "CD\xFF", "ABCD", 5},
      // Without an end byte the text stays as it was before the probe.
      {"ABC", "before", 6},
  };
  for (const Case& c : kCases) {
    Machine machine;
    RecordingDriver driver(machine.memory());
    SocketLayer net(machine);
    machine.Install(kVector, &driver);
    std::int16_t vector = kVector;
    // The same layer is started twice. The first start leaves "before" in place, so the row
    // without an end byte can show that the old text and its length of 6 survive.
    driver.ThenAnswerInformation("before\xFF", {1, 2, 3, 4});
    ASSERT_EQ(net.TcpStartup(vector), 1);
    driver.ThenAnswerInformation(c.window, {1, 2, 3, 4});
    ASSERT_EQ(net.TcpStartup(vector), 1);
    EXPECT_EQ(net.driverInfo().text, c.text) << c.window;
    EXPECT_EQ(net.driverInfo().textLength, c.length) << c.window;
  }
}

TEST(SocketLayerStartupTest, InformationFieldsAreCopied) {
  Machine machine;
  RecordingDriver driver(machine.memory());
  SocketLayer net(machine);
  machine.Install(kVector, &driver);
  // Each byte holds its offset plus one, so an expected value tells where its field lies. The
  // field at offset 4 reads 05 06 07 08, which is 0x08070605 with the low byte first. ES and DI
  // tell the layer where the block is, and AX 0 marks the answer as good.
  driver.Then([&driver](RegisterBlock& r) {
    for (std::size_t i = 0; i < kDriverInfoText; ++i) driver.info[i] = static_cast<std::uint8_t>(i + 1);
    driver.info[kDriverInfoText] = kDriverInfoTextEnd;
    r.ax = 0;
    r.es = driver.infoSegment();
    r.di = 0;
  });
  std::int16_t vector = kVector;
  ASSERT_EQ(net.TcpStartup(vector), 1);
  const DriverInfo& info = net.driverInfo();
  EXPECT_EQ(info.ownAddress, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(info.value4, 0x08070605u);
  EXPECT_EQ(info.value16, 0x14131211u);
  EXPECT_EQ(info.value20, 0x1615);
  EXPECT_EQ(info.byte22, 0x17);
  EXPECT_EQ(info.byte23, 0x18);
  EXPECT_EQ(info.value26, 0x1C1B);
  EXPECT_EQ(info.value28, 0x1E1D);
}

TEST(SocketLayerStartupTest, DriverTimeoutIsSecondsTimesEighteenPointTwoRoundedDown) {
  Machine machine;
  SocketLayer net(machine);
  // Half a second gives 9.1 and so 9 ticks. The rows for 5, 10 and 100 seconds have whole products
  // (91, 182, 1820), where a result even slightly too small would lose a tick when rounded down.
  const std::pair<double, int> kCases[] = {{1, 18}, {10, 182}, {0, 0}, {0.5, 9}, {5, 91}, {100, 1820}};
  for (auto [seconds, ticks] : kCases) {
    net.SetDriverTimeout(seconds);
    EXPECT_EQ(net.driverTimeout(), ticks) << seconds;
  }
}

TEST_F(SocketLayerTest, ListenPassesThePortAndReturnsTheHandle) {
  driver.ThenAnswerOpen(5);
  EXPECT_EQ(net.TcpListen(8080), 5);
  EXPECT_EQ(net.LastOpenError(), "");
  ASSERT_EQ(driver.calls().size(), 1u);
  // Starting from the recorded call makes the registers that are not set below equal to
  // themselves, so the comparison covers the six listed here and leaves the others, such as ES,
  // open.
  RegisterBlock expected = Call(0);
  expected.ax = kDriverPassiveOpen;
  expected.bx = 8080;
  expected.cx = 0;
  expected.dx = 18;
  expected.si = 0;
  expected.di = 0;
  EXPECT_EQ(Call(0), expected);

  // Ports above 32767 are passed as the unsigned 16-bit value.
  driver.ThenAnswerOpen(6);
  EXPECT_EQ(net.TcpListen(65535), 6);
  EXPECT_EQ(Call(1).bx, 0xFFFF);
}

TEST_F(SocketLayerTest, ListenThatFailsNamesTheReason) {
  driver.ThenAnswerOpen(-1, EADDRINUSE);
  EXPECT_LT(net.TcpListen(21), 0);
  EXPECT_EQ(net.LastOpenError(), "address already in use");
  driver.ThenAnswerOpen(-1, EACCES);
  EXPECT_LT(net.TcpListen(21), 0);
  EXPECT_EQ(net.LastOpenError(), "permission denied");
  // A successful open has to clear the text left by the failure before it.
  driver.ThenAnswerOpen(2);
  EXPECT_EQ(net.TcpListen(21), 2);
  EXPECT_EQ(net.LastOpenError(), "");
}

TEST_F(SocketLayerTest, ConnectPutsTheAddressBytesIntoDiAndSi) {
  std::string address = "10.0.0.7";
  driver.ThenAnswerOpen(3);
  EXPECT_EQ(net.TcpConnect(address, 2000), 3);
  // The address is passed as a variable and used twice, which shows that a connect leaves the
  // caller's string unchanged.
  EXPECT_EQ(address, "10.0.0.7");
  driver.ThenAnswerOpen(4);
  EXPECT_EQ(net.TcpConnect(address, 2000), 4);
  ASSERT_EQ(driver.calls().size(), 2u);
  for (const RegisterBlock& call : driver.calls()) {
    EXPECT_EQ(call.ax, kDriverActiveOpen);
    EXPECT_EQ(call.bx, 0);
    EXPECT_EQ(call.cx, 2000);
    EXPECT_EQ(call.dx, 18);
    // Each register takes two address bytes with the earlier one in its low half: 10 and 0 make
    // 0x000A, 0 and 7 make 0x0700.
    EXPECT_EQ(call.di, 0x000A);
    EXPECT_EQ(call.si, 0x0700);
  }

  driver.ThenAnswerOpen(-1, ECONNREFUSED);
  EXPECT_LT(net.TcpConnect("192.168.1.254", 40000), 0);
  // 192 is 0xC0 and 168 is 0xA8, giving 0xA8C0; 1 and 254 give 0xFE01 in the same way. All four
  // bytes differ, so any swap would show.
  EXPECT_EQ(Call(2).di, 0xA8C0);
  EXPECT_EQ(Call(2).si, 0xFE01);
  EXPECT_EQ(Call(2).cx, 40000);
  EXPECT_EQ(net.LastOpenError(), "connection refused");
}

TEST_F(SocketLayerTest, ConnectToAnAddressThatDoesNotConvertCallsNothing) {
  // The first two and the last lack the three dots of an address, while 256 and -1 fall outside a
  // byte. Each has to be refused before the driver is reached, as the empty record confirms.
  for (const char* address : {"10.0.0", "", "10.0.0.256", "1.2.3.-1", "localhost"}) {
    EXPECT_THROW(net.TcpConnect(address, 21), ConversionError) << address;
  }
  EXPECT_TRUE(driver.calls().empty());
}

TEST_F(SocketLayerTest, StatusReturnsDhAndPeerAddressIsOneCall) {
  driver.ThenAnswerStatus(7);
  EXPECT_EQ(net.TcpStatus(9), 7);
  EXPECT_EQ(Call(0).ax, kDriverStatus);
  EXPECT_EQ(Call(0).bx, 9);

  driver.Forget();
  // The record carries an address even while the connection only listens; the layer must go by the
  // state and report zeros.
  driver.ThenAnswerStatus(kStateListening, {1, 2, 3, 4});
  EXPECT_EQ(net.TcpPeerAddress(2), "0.0.0.0");
  EXPECT_EQ(driver.calls().size(), 1u);

  driver.Forget();
  driver.ThenAnswerStatus(kStateEstablished, {192, 168, 1, 20});
  EXPECT_EQ(net.TcpPeerAddress(2), "192.168.1.20");
  EXPECT_EQ(driver.calls().size(), 1u);

  // A peer that has shut only its side is still the peer.
  driver.Forget();
  driver.ThenAnswerStatus(kStateEnding, {10, 0, 0, 7});
  EXPECT_EQ(net.TcpPeerAddress(2), "10.0.0.7");
}

TEST_F(SocketLayerTest, QueuedBytesComeFromTheConnectionRecord) {
  // 70000 does not fit in 16 bits, so both halves of the count must be used. The next value, with
  // all 32 bits set, must stay positive and not turn into -1.
  driver.ThenAnswerStatus(kStateEstablished, {}, 70000);
  EXPECT_EQ(net.TcpQueuedBytes(1), 70000);
  driver.ThenAnswerStatus(kStateEnding, {}, 0xFFFFFFFFu);
  EXPECT_EQ(net.TcpQueuedBytes(1), 0xFFFFFFFFll);
  // A closed connection reports 0 whatever count is left in its record, here 5.
  driver.ThenAnswerStatus(kStateClosed, {}, 5);
  EXPECT_EQ(net.TcpQueuedBytes(1), 0);
  // The state and the queued bytes from one status call.
  driver.ThenAnswerStatus(kStateEnding, {}, 4095);
  ConnectionStatus status = net.TcpConnectionStatus(1);
  EXPECT_EQ(status.state, kStateEnding);
  EXPECT_EQ(status.queuedBytes, 4095);
  driver.ThenAnswerStatus(kStateClosed, {}, 5);
  status = net.TcpConnectionStatus(1);
  EXPECT_EQ(status.state, kStateClosed);
  EXPECT_EQ(status.queuedBytes, 0);
  // Five queries make five calls, so TcpConnectionStatus gets its two values without asking the
  // driver twice.
  ASSERT_EQ(driver.calls().size(), 5u);
  for (const RegisterBlock& call : driver.calls()) EXPECT_EQ(call.ax, kDriverStatus);
}

TEST_F(SocketLayerTest, ReadHandsTheReceiveBufferAndReturnsAxBytes) {
  // The length is given because the text contains a zero byte, where a plain literal would end.
  // The bytes after it check that values above 127 arrive unchanged too.
  std::string bytes("GET /\r\n\0\xFF\x80", 10);
  driver.ThenAnswerRead(bytes);
  EXPECT_EQ(net.TcpRead(4), bytes);
  // This is a copy because its ES is compared again after further calls have been recorded.
  const RegisterBlock call = Call(0);
  EXPECT_EQ(call.ax, kDriverRead);
  EXPECT_EQ(call.bx, 4);
  EXPECT_EQ(call.cx, 4096);
  EXPECT_EQ(call.dx, 0);
  EXPECT_EQ(call.di, 0);
  EXPECT_NE(machine.memory().Resolve(call.es, call.di, 4096), nullptr);

  driver.ThenAnswerRead("");
  EXPECT_EQ(net.TcpRead(4), "");

  // Registers a call does not set keep the previous call's values.
  driver.ThenAnswerStatus(kStateEstablished);
  net.TcpStatus(4);
  // The status call sets neither CX nor ES, so both still show what the read left there: the size
  // and the segment of the receive buffer.
  EXPECT_EQ(Call(2).cx, 4096);
  EXPECT_EQ(Call(2).es, call.es);
}

TEST_F(SocketLayerTest, WriteSplitsIntoDriverWritesOfAtMostPktlenThenPolls) {
  struct Case {
    std::int16_t pktlen;
    std::size_t length;
    std::vector<std::size_t> pieces;
  };
  // A piece is limited by the packet length and by 4096, whichever is smaller, so 9000 bytes at
  // 5000 go out as 4096, 4096 and 808. Exactly 1450 bytes need no empty piece after them, yet an
  // empty text still makes one write of length 0.
  const Case kCases[] = {
      {1450, 2000, {1450, 550}},
      {1450, 1450, {1450}},
      {1450, 0, {0}},
      {5000, 9000, {4096, 4096, 808}},
      {0, 100, {0}},  // pktlen 0 sends nothing
  };
  for (const Case& c : kCases) {
    driver.Forget();
    net.SetPacketLength(c.pktlen);
    std::string text;
    // Steps of 7 pass through all 256 byte values before they repeat, so the longer texts include
    // zero bytes and bytes above 127.
    for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>(i * 7));
    net.TcpWrite(6, text);
    // The extra call is the single poll that follows the last piece, however many pieces there
    // were.
    ASSERT_EQ(driver.calls().size(), c.pieces.size() + 1) << c.length;
    std::string sent;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const RegisterBlock& call = Call(i);
      EXPECT_EQ(call.ax, kDriverWrite);
      EXPECT_EQ(call.bx, 6);
      EXPECT_EQ(call.cx, c.pieces[i]) << c.length << " piece " << i;
      EXPECT_EQ(call.dx, 0);
      EXPECT_EQ(call.di, 0);
      sent += driver.written()[i];
    }
    if (c.pktlen > 0) {
      EXPECT_EQ(sent, text);
    }
    ExpectPoll(c.pieces.size());
  }
}

TEST_F(SocketLayerTest, SendLineKeepsItsLineEnd) {
  // With CR LF the line is 1451 bytes, one more than a packet. The split therefore falls between
  // CR and LF, and the LF travels alone in the second write.
  std::string text(1449, 'x');
  net.SendLine(1, text);
  ASSERT_EQ(driver.written().size(), 2u);
  EXPECT_EQ(driver.written()[0].size(), 1450u);
  EXPECT_EQ(driver.written()[1], "\n");
  EXPECT_EQ(driver.written()[0] + driver.written()[1], text + "\r\n");
  ExpectPoll(2);

  driver.Forget();
  net.SendLine(1, "220 ready");
  ASSERT_EQ(driver.written().size(), 1u);
  EXPECT_EQ(driver.written()[0], "220 ready\r\n");
}

TEST_F(SocketLayerTest, NegativePktlenFailsTheWrite) {
  net.SetPacketLength(-1);
  EXPECT_THROW(net.TcpWrite(1, "x"), ConversionError);
  // The exception has to come before the first write, so neither a piece nor the closing poll
  // reaches the driver.
  EXPECT_TRUE(driver.calls().empty());
}

TEST_F(SocketLayerTest, CloseIsTwoClosesAndAPoll) {
  net.TcpClose(12);
  ASSERT_EQ(driver.calls().size(), 3u);
  EXPECT_EQ(Call(0).ax, kDriverClose);
  EXPECT_EQ(Call(0).bx, 12);
  // The first close passes the driver timeout of 18 ticks, whereas the second passes a
  // fixed-looking 1 in DX for the same handle; the order of the two is part of what is checked.
  EXPECT_EQ(Call(0).dx, 18);
  EXPECT_EQ(Call(1).ax, kDriverCloseSecond);
  EXPECT_EQ(Call(1).bx, 12);
  EXPECT_EQ(Call(1).dx, 1);
  ExpectPoll(2);
}

}  // namespace
}  // namespace tarnwick
