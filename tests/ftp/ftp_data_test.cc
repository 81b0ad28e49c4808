// PORT, PASV, RETR, SIZE, STOR and APPE on a whole server with the real
// emulated driver on 127.0.0.1, driven by raw clients for exact replies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/server.h"
#include "ftp/ftp_paths.h"
#include "tests/ftp/ftp_session_fixture.h"
#include "tests/support/ftp_session.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kDownloadDone = "226 Closing data connection. Requested file action successful.";
constexpr std::string_view kUploadDone = "226 Closed data connection. Requested file action was successful.";

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

class FtpDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.server.config.lastHttpSlot = -1;
    ts.server.config.lastFtpSlot = 1;
    ts.server.users = {FtpUser{"test", "secret", "rwdn", "FTP"}};
    ts.dir.MakeDirectory("FTP");
    ts.Listen();
    ASSERT_TRUE(session.Login());
  }

  FtpSlot& Slot(int index = 0) { return ts.server.ftpSlots[static_cast<std::size_t>(index)]; }
  std::string PortCommand(const TestListener& listener) { return session.Command("PORT " + listener.PortArgument()); }

  TestServer ts;
  FtpSession session{ts};
};

TEST_F(FtpDataTest, PortTakesOnlyTheControlPeerAndNumbersThatFit) {
  struct Case {
    std::string argument;
    std::string_view reply;
    std::int32_t port;  // portNumber afterwards
  };
  const Case kCases[] = {
      {"127,0,0,1,4,1", "200 Command okay.", 1025},
      {"127,0,0,1,200,10", "200 Command okay.", 51210},  // above 32767: unsigned
      {"127,0,0,1,255,255", "200 Command okay.", 65535},
      {"127,0,0,1,4", "200 Command okay.", 1024},        // five fields: low byte 0
      {"127,0,0,1", "200 Command okay.", 1024},          // four fields: port kept
      {"127,0,0,1,1,2,3", "200 Command okay.", 258},     // a sixth comma ignored
      {"127,0,0,2,4,1", "501 PORT address does not match the control connection.", 258},
      {"10,0,0,1,4,1", "501 PORT address does not match the control connection.", 258},
      {"127,0,0", "501 Syntax error in parameters or arguments.", 258},
      {"", "501 Syntax error in parameters or arguments.", 258},
      {"127,0,0,1,256,1", "501 Syntax error in parameters or arguments.", 258},
      {"127,0,0,1,4,-1", "501 Syntax error in parameters or arguments.", 258},
      {"127,0,0,1,4,1.5", "501 Syntax error in parameters or arguments.", 258},
      {"127,0,0,1,1E999,1", "501 Syntax error in parameters or arguments.", 258},
      {"127,0,0,1,4,", "501 Syntax error in parameters or arguments.", 258},
      {"383,0,0,1,4,1", "501 Syntax error in parameters or arguments.", 258},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(session.Command("PORT " + c.argument), c.reply) << c.argument;
    EXPECT_EQ(Slot().portNumber, c.port) << c.argument;
    EXPECT_EQ(Slot().portAddress, "127.0.0.1") << c.argument;
    EXPECT_EQ(Slot().dataMode, DataMode::kActive) << c.argument;
  }
}

TEST_F(FtpDataTest, PasvAnnouncesPortdataPlusSlotOnEachSlot) {
  FtpSession second{ts};
  ASSERT_TRUE(second.Login());
  int base = ts.server.config.portdata;
  auto expected = [](int port) {
    return "227 =127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
  };
  EXPECT_EQ(session.Command("PASV"), expected(base));
  EXPECT_EQ(second.Command("PASV"), expected(base + 1));
  EXPECT_EQ(Slot(1).pasvPort, base + 1);
  EXPECT_EQ(Slot(0).dataMode, DataMode::kPassive);
  // A second PASV replaces the listener; the first handle is closed.
  SocketHandle first = Slot(0).dataHandle;
  EXPECT_EQ(session.Command("PASV"), expected(base));
  EXPECT_NE(Slot(0).dataHandle, first);
  EXPECT_EQ(ts.net.TcpStatus(first), 0);
}

TEST_F(FtpDataTest, PasvOnAPortInUseAnswers425WithPortAndReason) {
  TestListener blocker("0.0.0.0", FreePort());
  ts.server.config.portdata = static_cast<std::int16_t>(blocker.port());
  std::string reply = session.Command("PASV");
  EXPECT_EQ(reply, "425 Can't open passive connection on port " + std::to_string(blocker.port()) +
                       ": address already in use.");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

TEST_F(FtpDataTest, PortAfterPasvClosesThePassiveListener) {
  session.Command("PASV");
  SocketHandle listener = Slot().dataHandle;
  ASSERT_GE(listener, 0);
  EXPECT_EQ(session.Command("PORT 127,0,0,1,4,1"), "200 Command okay.");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
  EXPECT_EQ(ts.net.TcpStatus(listener), 0);
}

TEST_F(FtpDataTest, PassiveDownloadsAreByteForByte) {
  const std::size_t pktlen = static_cast<std::size_t>(ts.server.config.pktlen);
  const std::size_t budget = static_cast<std::size_t>(kDefaultPassBudget);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, pktlen, pktlen + 1, budget + 1, std::size_t{300000}}) {
    std::string content = Pattern(size);
    ts.dir.Write("FTP/file.bin", content);
    DataClient data;
    session.Passive(data);
    EXPECT_EQ(session.Command("RETR file.bin"), "150 File status okay.") << size;
    EXPECT_EQ(session.ReceiveAll(data), content) << size;
    EXPECT_EQ(session.Reply(), kDownloadDone) << size;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
    EXPECT_EQ(Slot().dataHandle, kNoConnection);
  }
}

TEST_F(FtpDataTest, ADownloadOfPktlenBytesEndsOnItsFirstStep) {
  const std::size_t pktlen = static_cast<std::size_t>(ts.server.config.pktlen);
  ts.server.config.passbudget = ts.server.config.pktlen;  // one chunk per pass
  for (std::size_t size : {pktlen, pktlen + 1}) {
    ts.dir.Write("FTP/edge.bin", Pattern(size));
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR edge.bin"), "150 File status okay.");
    // The pass that took RETR started the download; each further pass
    // moves one chunk.
    session.Pass();
    EXPECT_EQ(Slot().state, size == pktlen ? FtpState::kLoggedIn : FtpState::kSending) << size;
    std::string progress = size == pktlen ? "[Transfer completed]"
                                          : "[" + std::to_string(pktlen + 1) + " / " + std::to_string(size) + "]";
    EXPECT_TRUE(Slot().statusText.ends_with(" - " + progress + " RETR FTP\\edge.bin")) << Slot().statusText;
    session.ReceiveAll(data);
    EXPECT_EQ(session.Reply(), kDownloadDone);
  }
}

// Only the status screen shows the progress text: without it (fastMode) a
// running transfer leaves the text alone, and its end still shows.
TEST_F(FtpDataTest, WithoutAScreenOnlyTheEndOfATransferIsWrittenIntoTheStatusText) {
  ts.server.fastMode = true;
  const std::size_t pktlen = static_cast<std::size_t>(ts.server.config.pktlen);
  ts.server.config.passbudget = ts.server.config.pktlen;  // one chunk per pass
  ts.dir.Write("FTP/edge.bin", Pattern(3 * pktlen));
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("RETR edge.bin"), "150 File status okay.");
  session.Pass();
  ASSERT_EQ(Slot().state, FtpState::kSending);
  EXPECT_EQ(Slot().statusText.find(" / "), std::string::npos) << Slot().statusText;
  session.ReceiveAll(data);
  EXPECT_EQ(session.Reply(), kDownloadDone);
  EXPECT_TRUE(Slot().statusText.ends_with(" - [Transfer completed] RETR FTP\\edge.bin")) << Slot().statusText;
}

TEST_F(FtpDataTest, FilesPastTwoGibibytesKeepTheirSizesAndPositions) {
  // A sparse file costs no disk; the download is moved on to just before
  // the 2 GiB mark, so the positions past it are the ones that get sent.
  const std::int64_t size = (std::int64_t{1} << 31) + 100;
  const std::string path = ts.dir.path() + "/FTP/huge.bin";
  ts.dir.Write("FTP/huge.bin", "");
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size - 4));
  std::ofstream(path, std::ios::binary | std::ios::app) << "tail";
  EXPECT_EQ(session.Command("SIZE huge.bin"), "213 " + std::to_string(size));
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("RETR huge.bin"), "150 File status okay.");
  Slot().transferPos = size - 199;  // 200 bytes left: 196 zero bytes and "tail"
  EXPECT_EQ(session.ReceiveAll(data), std::string(196, '\0') + "tail");
  EXPECT_EQ(session.Reply(), kDownloadDone);
}

TEST_F(FtpDataTest, ActiveDownloadConnectsToThePortAddressAndLogsThePath) {
  std::string content = Pattern(5000);
  ts.dir.Write("FTP/sub/Readme.txt", content);
  TestListener listener;
  ASSERT_EQ(PortCommand(listener), "200 Command okay.");
  EXPECT_EQ(session.Command("RETR /sub/readme.txt"), "150 File status okay; about to open data connection.");
  DataClient data;
  ASSERT_TRUE(listener.Accept(data));
  EXPECT_EQ(session.ReceiveAll(data), content);
  EXPECT_EQ(session.Reply(), kDownloadDone);
  bool logged = false;
  for (const std::string& line : ts.server.messageArea.lines) {
    logged = logged || line.find("FTP socket #1: RETR FTP\\sub\\readme.txt") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// An active command whose connect is refused: RETR, STOR and APPE (whose
// file keeps its content, as no connection came) and LIST.
TEST_F(FtpDataTest, ActiveCommandsToAClosedPortAnswer425) {
  ts.dir.Write("FTP/a.txt", "abc");
  ts.dir.Write("FTP/keep.txt", "old content");
  struct Case {
    std::string_view command, failure;
  };
  const Case kCases[] = {
      {"RETR a.txt", "425 Can't open data connection."},
      {"STOR keep.txt", "425 Can't open data connection."},
      {"APPE keep.txt", "425 Can't open data connection."},
      {"LIST", "425 Can't open data connection.-1 0"},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(session.Command(PortCommandFor(ClosedPort())), "200 Command okay.") << c.command;
    EXPECT_EQ(session.Command(c.command), "150 File status okay; about to open data connection.") << c.command;
    EXPECT_EQ(session.Reply(), c.failure) << c.command;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn) << c.command;
  }
  EXPECT_EQ(ts.dir.Read("FTP/keep.txt"), "old content");
}

// A PORT address whose listener never answers a SYN (its one-place queue
// full): the connect is under way over later passes while the other
// session is served; ABOR and QUIT end the wait as they end the passive
// one, and the driver's time-out gives the 425 of a refused connect.
TEST_F(FtpDataTest, ActiveConnectWithoutAnswerWaitsOverLaterPasses) {
  ts.dir.Write("FTP/a.txt", "abc");
  TestListener silent("127.0.0.1", 0, 0);
  DataClient filler;
  ASSERT_TRUE(filler.Connect(silent.port()));
  FtpSession other{ts};
  ASSERT_TRUE(other.Login());
  ASSERT_EQ(PortCommand(silent), "200 Command okay.");

  EXPECT_EQ(session.Command("RETR a.txt"), "150 File status okay; about to open data connection.");
  EXPECT_EQ(Slot().state, FtpState::kConnectingData);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.Command("NOOP"), "200 Acknowledged NOOP.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  session.Send("TYPE I");  // dropped while the connect is under way
  EXPECT_EQ(session.Command("ABOR"), "226 Closing data connection. Client aborted!");
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  EXPECT_EQ(Slot().dataHandle, kNoConnection);

  struct Case {
    std::string line;
    std::string failure;
  };
  const Case kCases[] = {
      {"RETR a.txt", "425 Can't open data connection."},
      {"LIST", "425 Can't open data connection.-1 0"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(session.Command(c.line), "150 File status okay; about to open data connection.") << c.line;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.Reply(3), c.failure) << c.line;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700)) << c.line;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn) << c.line;
  }

  EXPECT_EQ(session.Command("RETR a.txt"), "150 File status okay; about to open data connection.");
  EXPECT_EQ(session.Command("QUIT"), "221 Goodbye.");
  EXPECT_EQ(session.PendingReplies(), "");
}

TEST_F(FtpDataTest, RetrAndSizeRefuseWhatIsNotOneOpenableFile) {
  ts.dir.Write("FTP/a.txt", "abc");
  ts.dir.Write("FTP/empty.txt", "");
  ts.dir.MakeDirectory("FTP/dir");
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case kCases[] = {
      {"SIZE a.txt", "213 3"},
      {"SIZE empty.txt", "213 0"},
      {"SIZE missing.txt", "550 missing.txt: File not found."},
      {"SIZE dir", "550 dir: File not found."},
      {"RETR dir", "550 dir: File not found."},
      {"RETR a.txt/", "550 a.txt/: File not found."},
      {"RETR *.txt", "550 *.txt: Requested action not taken. File unavailable."},
      {"SIZE a.tx?", "550 a.tx?: Requested action not taken. File unavailable."},
  };
  for (const Case& c : kCases) EXPECT_EQ(session.Command(c.line), c.reply) << c.line;
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
}

TEST_F(FtpDataTest, PassiveRetrWaitsForTheConnectionThenSends150) {
  ts.dir.Write("FTP/a.txt", "hello");
  int port = PassivePort(session.Command("PASV"));
  session.Send("RETR a.txt");
  EXPECT_EQ(session.PendingReplies(), "");  // nothing while it waits
  EXPECT_EQ(Slot().state, FtpState::kWaitingForData);
  session.Send("NOOP");                      // dropped while waiting
  EXPECT_EQ(session.PendingReplies(), "");
  DataClient data;
  ASSERT_TRUE(data.Connect(port));
  EXPECT_EQ(session.Reply(), "150 File status okay.");
  EXPECT_EQ(session.ReceiveAll(data), "hello");
  EXPECT_EQ(session.Reply(), kDownloadDone);
  EXPECT_EQ(session.PendingReplies(), "");  // the NOOP got no reply
}

TEST_F(FtpDataTest, PassiveWaitEndsAfterTenSecondsOrAtOnceWithoutListener) {
  ts.dir.Write("FTP/a.txt", "hello");
  ts.dir.Write("FTP/keep.txt", "old content");
  struct Case {
    std::string line;
    std::string replies;  // after the wait
  };
  const Case kCases[] = {
      {"RETR a.txt", "425 Data connection is not established.\r\n"},
      {"STOR keep.txt", "150 File status okay. (PASV mode)\r\n425 Can't open data connection.\r\n"},
      {"APPE keep.txt", "150 File status okay. (PASV mode)\r\n425 Can't open data connection.\r\n"},
  };
  for (const Case& c : kCases) {
    session.Command("PASV");
    std::string listener = std::to_string(Slot().dataHandle);
    session.Send(c.line);
    std::string early = session.PendingReplies();
    ts.clock.Advance(9.5);
    early += session.PendingReplies();
    ts.clock.Advance(1);
    EXPECT_EQ(early + session.PendingReplies(), c.replies) << c.line;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
    // The listener stays, so the client may connect and try again.
    EXPECT_EQ(std::to_string(Slot().dataHandle), listener);
    // With no listener at all (a completed transfer, or none yet) the
    // failure comes at once, in the same order.
    ts.net.TcpClose(Slot().dataHandle);
    Slot().dataHandle = kNoConnection;
    session.Send(c.line);
    EXPECT_EQ(session.PendingReplies(), c.replies) << c.line;
  }
  EXPECT_EQ(ts.dir.Read("FTP/keep.txt"), "old content");
}

TEST_F(FtpDataTest, AborEndsThePassiveWait) {
  ts.dir.Write("FTP/a.txt", "hello");
  session.Command("PASV");
  session.Send("RETR a.txt");
  session.PendingReplies();
  EXPECT_EQ(session.Command("ABOR"), "226 Closing data connection. Client aborted!");
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

TEST_F(FtpDataTest, QuitDuringThePassiveWaitEndsTheSession) {
  ts.dir.Write("FTP/a.txt", "hello");
  session.Command("PASV");
  session.Send("RETR a.txt");
  session.PendingReplies();
  EXPECT_EQ(session.Command("QUIT"), "221 Goodbye.");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

TEST_F(FtpDataTest, PassiveConnectionFromAnotherAddressIsRefused) {
  ts.dir.Write("FTP/a.txt", "secret data");
  int port = PassivePort(session.Command("PASV"));
  DataClient stranger;
  if (!stranger.Connect(port, "127.0.0.2")) GTEST_SKIP() << "cannot bind 127.0.0.2";
  session.Send("RETR a.txt");
  // The stranger is closed at once and gets nothing; the port listens again.
  EXPECT_EQ(session.ReceiveAll(stranger, 3), "");
  EXPECT_TRUE(stranger.PeerClosed());
  EXPECT_EQ(Slot().state, FtpState::kWaitingForData);
  DataClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(session.Reply(), "150 File status okay.");
  EXPECT_EQ(session.ReceiveAll(client), "secret data");
  EXPECT_EQ(session.Reply(), kDownloadDone);
}

// Connections to the passive port are taken as they arrive, before any
// command: the peer's is held for the next transfer (a failed command
// leaves it held), a stranger's is closed at once, and the idle wait sleeps
// instead of waking for a connection nobody takes.
TEST_F(FtpDataTest, PassiveConnectionsAreTakenAsTheyArrive) {
  ts.dir.Write("FTP/a.txt", "secret data");
  int port = PassivePort(session.Command("PASV"));
  DataClient early;
  ASSERT_TRUE(early.Connect(port));
  EXPECT_EQ(session.PendingReplies(0.1), "");
  ts.driver.TakeActivity();
  EXPECT_FALSE(FtpPassAsksForMore(ts));
  EXPECT_FALSE(ts.driver.TakeActivity()) << "the held connection is news only once";
  auto start = std::chrono::steady_clock::now();
  ts.driver.WaitForActivity(200, -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << "the idle wait spins";
  EXPECT_GE(Slot().heldDataHandle, 0);
  EXPECT_EQ(ts.net.TcpStatus(Slot().dataHandle), kStateListening);

  DataClient stranger;
  if (stranger.Connect(port, "127.0.0.2")) {
    EXPECT_EQ(session.ReceiveAll(stranger, 3), "");
    EXPECT_TRUE(stranger.PeerClosed());
  }
  EXPECT_EQ(session.Command("RETR missing.txt"), "550 missing.txt: File not found.");
  EXPECT_EQ(session.Command("RETR a.txt"), "150 File status okay.");
  EXPECT_EQ(session.ReceiveAll(early), "secret data");
  EXPECT_EQ(session.Reply(), kDownloadDone);
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
  EXPECT_EQ(Slot().heldDataHandle, kNoConnection);
}

TEST_F(FtpDataTest, DownloadEndsByAborOrABrokenSocket) {
  ts.dir.Write("FTP/big.bin", Pattern(8 << 20));
  {
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
    session.Receive(data, 10000);
    EXPECT_EQ(session.Command("ABOR"), "226 Closing data connection. Client aborted!");
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  }
  {
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
    session.Receive(data, 10000);
    data.Close();
    EXPECT_EQ(session.Reply(), "426 Closing data connection. Broken socket!");
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
    EXPECT_EQ(Slot().dataHandle, kNoConnection);
  }
}

TEST_F(FtpDataTest, ADataConnectionHalfClosedBeforeOrAfterRetrGetsTheWholeFile) {
  const std::string content = Pattern(1 << 20);
  ts.dir.Write("FTP/big.bin", content);
  for (bool beforeRetr : {true, false}) {
    DataClient data;
    session.Passive(data);
    if (beforeRetr) {
      data.ShutdownWrite();
      session.PendingReplies();  // the server sees the end before the command
    }
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.") << beforeRetr;
    if (!beforeRetr) data.ShutdownWrite();
    std::string received = session.ReceiveAll(data);
    EXPECT_TRUE(received == content) << beforeRetr << ": " << received.size() << " bytes";
    EXPECT_EQ(session.Reply(), kDownloadDone) << beforeRetr;
    EXPECT_EQ(Slot().dataHandle, kNoConnection) << beforeRetr;
  }
}

TEST_F(FtpDataTest, QuitDuringADownloadClosesTheDataConnectionAndSaysGoodbye) {
  ts.dir.Write("FTP/big.bin", Pattern(8 << 20));
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
  session.Receive(data, 10000);
  EXPECT_EQ(session.Command("QUIT"), "221 Goodbye.");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

// Deleted (-1 kept), or cut below or above what has been sent, with one
// chunk a pass and with the default budget.
TEST_F(FtpDataTest, DownloadWhoseFileVanishesOrShrinksAnswers451) {
  for (std::int32_t passbudget : {std::int32_t{ts.server.config.pktlen}, kDefaultPassBudget})
  for (int kept : {-1, 100, 2 << 20}) {
    ts.server.config.passbudget = passbudget;
    const bool vanish = kept < 0;
    ts.dir.Write("FTP/big.bin", Pattern(4 << 20));
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
    session.Pass(2);
    ASSERT_EQ(Slot().state, FtpState::kSending);
    if (vanish) {
      std::filesystem::remove(ts.dir.path() + "/FTP/big.bin");
    } else {
      std::filesystem::resize_file(ts.dir.path() + "/FTP/big.bin", static_cast<std::uintmax_t>(kept));
    }
    // The kept file is opened by its path again once its recheck time has
    // passed (the shrink alone shows at once, as a short read).
    ts.clock.Advance(2 * TransferFile::kRecheckSeconds);
    EXPECT_EQ(session.Reply(), "451 Requested action aborted: the file vanished or shrank.") << kept;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
    EXPECT_EQ(Slot().dataHandle, kNoConnection);
  }
}

// A file emptied while its passive RETR waits for the data connection was
// cut before its first byte: the client gets the 451, not a 226 for an
// empty file.
TEST_F(FtpDataTest, DownloadWhoseFileIsEmptiedBeforeItsFirstByteAnswers451) {
  ts.dir.Write("FTP/a.txt", "hello");
  int port = PassivePort(session.Command("PASV"));
  session.Send("RETR a.txt");
  EXPECT_EQ(session.PendingReplies(), "");
  ASSERT_EQ(Slot().state, FtpState::kWaitingForData);
  std::filesystem::resize_file(ts.dir.path() + "/FTP/a.txt", 0);
  DataClient data;
  ASSERT_TRUE(data.Connect(port));
  EXPECT_EQ(session.Reply(), "150 File status okay.");
  EXPECT_EQ(session.Reply(), "451 Requested action aborted: the file vanished or shrank.");
  EXPECT_EQ(session.ReceiveAll(data), "");
}

// A file cut to exactly the bytes handed over so far has nothing left at the
// download's position: a file that shrank, not a download complete, so the
// client must not take what it has for the whole file.
TEST_F(FtpDataTest, DownloadWhoseFileShrinksToExactlyTheBytesSentAnswers451) {
  ts.server.config.passbudget = ts.server.config.pktlen;  // one chunk per pass, so the cut can fall between them
  for (int chunks : {1, 2, 5}) {
    ts.dir.Write("FTP/big.bin", Pattern(100000));
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
    ASSERT_TRUE(ts.PassUntil([&] { return Slot().transferPos > chunks * ts.server.config.pktlen; })) << chunks;
    ASSERT_EQ(Slot().state, FtpState::kSending) << chunks;
    const std::int64_t sent = Slot().transferPos - 1;
    std::filesystem::resize_file(ts.dir.path() + "/FTP/big.bin", static_cast<std::uintmax_t>(sent));
    ts.clock.Advance(2 * TransferFile::kRecheckSeconds);
    EXPECT_EQ(session.Reply(), "451 Requested action aborted: the file vanished or shrank.") << chunks;
    EXPECT_EQ(Slot().state, FtpState::kLoggedIn) << chunks;
    EXPECT_EQ(session.ReceiveAll(data).size(), static_cast<std::size_t>(sent)) << chunks;
  }
}

TEST_F(FtpDataTest, DownloadToAClientThatDoesNotReadHoldsOnlyAChunkQueued) {
  const std::size_t size = 12 << 20;
  std::string content = Pattern(size);
  ts.dir.Write("FTP/big.bin", content);
  ts.server.config.pktlen = 4096;
  ts.net.SetPacketLength(4096);
  DataClient data;
  data.SetReceiveBuffer(64 * 1024);
  session.Passive(data);
  ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
  session.Pass(4000);
  // Only what the kernel buffers took, plus less than a chunk in the
  // driver, has been handed over (unpaced, 4000 passes would have queued
  // the whole file); nothing is lost.
  ASSERT_EQ(Slot().state, FtpState::kSending);
  EXPECT_LT(Slot().transferPos, static_cast<std::int64_t>(size / 2));
  EXPECT_LT(ts.net.TcpQueuedBytes(Slot().dataHandle), 2 * ts.server.config.pktlen);

  // Meanwhile a reader that takes everything gets its whole file, more
  // than one chunk on a pass, and the stalled one still holds about one.
  FtpSession fast{ts};
  ASSERT_TRUE(fast.Login());
  const std::string fastContent = Pattern(3 << 20).substr(7);
  ts.dir.Write("FTP/fast.bin", fastContent);
  DataClient fastData;
  fast.Passive(fastData);
  ASSERT_EQ(fast.Command("RETR fast.bin"), "150 File status okay.");
  std::string fastReceived;
  std::int64_t widestPass = 0;
  ASSERT_TRUE(ts.PassUntil([&] {
    std::int64_t before = Slot(1).transferPos;
    fast.Pass();
    if (Slot(1).state == FtpState::kSending) widestPass = std::max(widestPass, Slot(1).transferPos - before);
    fastReceived += fastData.ReadAvailable();
    EXPECT_LT(ts.net.TcpQueuedBytes(Slot().dataHandle), 2 * ts.server.config.pktlen);
    return Slot(1).state != FtpState::kSending && fastData.PeerClosed();
  }, 20));
  fastReceived += fastData.ReadAvailable();
  EXPECT_TRUE(fastReceived == fastContent) << fastReceived.size();
  EXPECT_EQ(fast.Reply(), kDownloadDone);
  EXPECT_GT(widestPass, ts.server.config.pktlen);

  EXPECT_EQ(session.ReceiveAll(data, 60), content);
  EXPECT_EQ(session.Reply(), kDownloadDone);
}

// A slot that has nothing to move this pass asks for no further pass, so
// the loop sleeps in its idle wait (which wakes on the data connection, its
// room to write, the listener and the control connection) instead of
// spinning: a stalled download, an upload whose client sends nothing yet,
// and the wait for a passive connection.
TEST_F(FtpDataTest, ATransferWithNothingToMoveLetsTheLoopSleep) {
  ts.dir.Write("FTP/big.bin", Pattern(12 << 20));
  auto asksForAPass = [&] { return FtpPassAsksForMore(ts); };
  {
    DataClient data;
    data.SetReceiveBuffer(64 * 1024);
    session.Passive(data);
    ASSERT_EQ(session.Command("RETR big.bin"), "150 File status okay.");
    std::int64_t lastPos = -1;
    int stillPasses = 0;
    for (int pass = 0; pass < 20000 && stillPasses < 100; ++pass) {
      bool more = asksForAPass();
      stillPasses = Slot().transferPos == lastPos ? stillPasses + 1 : 0;
      lastPos = Slot().transferPos;
      if (!more) ts.driver.WaitForActivity(1, -1);
    }
    ASSERT_EQ(Slot().state, FtpState::kSending);
    EXPECT_FALSE(asksForAPass()) << "a paced download keeps the loop busy";
    // Once the client reads, the room to write wakes the idle wait long
    // before its time is up, so the next chunk does not wait for it.
    ASSERT_GT(ts.net.TcpQueuedBytes(Slot().dataHandle), 0);
    for (int read = 0; read < 20; ++read) {
      data.ReadAvailable();
      usleep(2000);
    }
    auto start = std::chrono::steady_clock::now();
    ts.driver.WaitForActivity(3000, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(session.Command("ABOR"), "226 Closing data connection. Client aborted!");
  }
  {
    DataClient data;
    session.Passive(data);
    ASSERT_EQ(session.Command("STOR quiet.bin"), "150 File status okay. (PASV mode)");
    session.Pass(3);
    ASSERT_EQ(Slot().state, FtpState::kReceiving);
    EXPECT_FALSE(asksForAPass()) << "an upload that receives nothing keeps the loop busy";
    data.Close();
    EXPECT_EQ(session.Reply(), kUploadDone);
  }
  session.Command("PASV");
  session.Send("RETR big.bin");
  session.PendingReplies();
  ASSERT_EQ(Slot().state, FtpState::kWaitingForData);
  EXPECT_FALSE(asksForAPass()) << "the wait for a passive connection keeps the loop busy";
  EXPECT_EQ(session.Command("ABOR"), "226 Closing data connection. Client aborted!");
}

TEST_F(FtpDataTest, PassiveUploadsAreByteForByteAndAppeAppends) {
  const std::size_t pktlen = static_cast<std::size_t>(ts.server.config.pktlen);
  const std::size_t budget = static_cast<std::size_t>(kDefaultPassBudget);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, pktlen, pktlen + 1, budget + 1, std::size_t{300000}}) {
    std::string content = Pattern(size);
    ts.dir.Write("FTP/up.bin", "old");
    DataClient data;
    session.Passive(data);
    EXPECT_EQ(session.Command("STOR up.bin"), "150 File status okay. (PASV mode)") << size;
    data.Send(content);
    data.Close();
    EXPECT_EQ(session.Reply(), kUploadDone) << size;
    EXPECT_EQ(ts.dir.Read("FTP/up.bin"), content) << size;
    EXPECT_EQ(Slot().statusText.substr(Slot().statusText.find('[')),
              "[Transfer completed," + std::string(" ") + std::to_string(size) + "] STOR FTP\\up.bin");
  }
  DataClient data;
  session.Passive(data);
  EXPECT_EQ(session.Command("APPE up.bin"), "150 File status okay. (PASV mode)");
  data.Send("tail");
  data.Close();
  EXPECT_EQ(session.Reply(), kUploadDone);
  EXPECT_EQ(ts.dir.Read("FTP/up.bin"), Pattern(300000) + "tail");
}

TEST_F(FtpDataTest, ActiveUploadConnectsThenReceivesAndLogsThePath) {
  TestListener listener;
  PortCommand(listener);
  EXPECT_EQ(session.Command("STOR new.bin"), "150 File status okay; about to open data connection.");
  DataClient data;
  ASSERT_TRUE(listener.Accept(data));
  data.Send("active bytes");
  data.Close();
  EXPECT_EQ(session.Reply(), kUploadDone);
  EXPECT_EQ(ts.dir.Read("FTP/new.bin"), "active bytes");
  // Only the active path logs the start of an upload.
  auto logged = [&](std::string_view text) {
    for (const std::string& line : ts.server.messageArea.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("FTP socket #1: STOR FTP\\new.bin"));
  DataClient passive;
  session.Passive(passive);
  EXPECT_EQ(session.Command("APPE new.bin"), "150 File status okay. (PASV mode)");
  passive.Close();
  EXPECT_EQ(session.Reply(), kUploadDone);
  EXPECT_FALSE(logged("FTP socket #1: APPE"));
}

TEST_F(FtpDataTest, StorKeepsTheOldFileUntilItsDataConnectionIsThere) {
  ts.dir.Write("FTP/keep.txt", "old content");
  // A missing file is still created at once, for the name test (the refused
  // STOR of an existing file is in ActiveCommandsToAClosedPortAnswer425).
  session.Command(PortCommandFor(ClosedPort()));
  session.Command("STOR fresh.txt");
  session.Reply();
  EXPECT_TRUE(ts.dir.Exists("FTP/fresh.txt"));
  // Once the connection is there, STOR starts from empty.
  int port = PassivePort(session.Command("PASV"));
  EXPECT_EQ(session.Command("STOR keep.txt"), "150 File status okay. (PASV mode)");
  EXPECT_EQ(ts.dir.Read("FTP/keep.txt"), "old content");
  DataClient data;
  ASSERT_TRUE(data.Connect(port));
  data.Send("new");
  data.Close();
  EXPECT_EQ(session.Reply(), kUploadDone);
  EXPECT_EQ(ts.dir.Read("FTP/keep.txt"), "new");
}

TEST_F(FtpDataTest, StorRefusesNamesThatCannotBeFiles) {
  ts.dir.MakeDirectory("FTP/dir");
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case kCases[] = {
      {"STOR dir", "553 dir: Requested action not taken. File name not allowed."},
      {"STOR dir/", "553 dir/: Requested action not taken. File name not allowed."},
      {"STOR nodir/x.txt", "553 nodir/x.txt: Requested action not taken. File name not allowed."},
      {"STOR *.txt", "550 *.txt: Requested action not taken. File unavailable."},
      {"APPE a?.txt", "550 a?.txt: Requested action not taken. File unavailable."},
  };
  for (const Case& c : kCases) EXPECT_EQ(session.Command(c.line), c.reply) << c.line;
  EXPECT_FALSE(ts.dir.Exists("FTP/*.txt"));
}

TEST_F(FtpDataTest, UploadToAFileThatCannotBeWrittenAnswers550BeforeAnyTransfer) {
  ts.dir.Write("FTP/locked.txt", "kept");
  const std::string locked = ts.dir.path() + "/FTP/locked.txt";
  if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  session.Command("PASV");
  SocketHandle listener = Slot().dataHandle;
  std::string stor = session.Command("STOR locked.txt");
  std::string appe = session.Command("APPE locked.txt");
  std::system(("chattr -i '" + locked + "'").c_str());
  EXPECT_EQ(stor, "550 locked.txt: Requested action not taken. File unavailable.");
  EXPECT_EQ(appe, "550 locked.txt: Requested action not taken. File unavailable.");
  EXPECT_EQ(ts.dir.Read("FTP/locked.txt"), "kept");
  // The passive listener is not touched: the next command may still use it.
  EXPECT_EQ(Slot().dataHandle, listener);
  EXPECT_EQ(ts.net.TcpStatus(listener), 1);
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
}

TEST_F(FtpDataTest, UploadResetOrCutAnswers426AndKeepsWhatArrived) {
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("STOR reset.bin"), "150 File status okay. (PASV mode)");
  data.Send("partial");
  session.Pass(5);
  data.Reset();
  EXPECT_EQ(session.Reply(), "426 Closed data connection. Transfer aborted.");
  EXPECT_EQ(ts.dir.Read("FTP/reset.bin"), "partial");
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
}

TEST_F(FtpDataTest, AborDuringAnUploadKeepsWhatArrivedWith226) {
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("STOR abor.bin"), "150 File status okay. (PASV mode)");
  data.Send("first part");
  session.Pass(5);
  // The client keeps the connection open: the drain is bounded.
  EXPECT_EQ(session.Command("ABOR"), kUploadDone);
  EXPECT_EQ(ts.dir.Read("FTP/abor.bin"), "first part");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

// What a client sent before ABOR keeps streaming in after it: with a few
// mebibytes between client and server, the drain never runs dry, and only
// its bound (256 reads of the driver's 4096-byte buffer) ends it.
TEST_F(FtpDataTest, AClientThatKeepsStreamingAfterAborIsCutOff) {
  constexpr std::size_t kDrainBound = 256 * 4096;
  ts.server.config.passbudget = ts.server.config.pktlen;  // one read per pass
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("STOR stream.bin"), "150 File status okay. (PASV mode)");
  const std::string stored = ts.dir.path() + "/FTP/stream.bin";
  auto storedBytes = [&] {
    std::error_code missing;
    std::uintmax_t size = std::filesystem::file_size(stored, missing);
    return missing ? 0 : static_cast<std::size_t>(size);
  };
  const std::string block(64 * 1024, 'z');
  std::size_t sent = 0;
  // The client sends while the server stores a few mebibytes, then until
  // nothing more fits; the driver looks once, so the drain finds the
  // input waiting.
  ASSERT_TRUE(ts.PassUntil([&] {
    sent += data.SendSome(block);
    return storedBytes() > 4 * kDrainBound;
  }, 10));
  for (int round = 0, refused = 0; round < 5000 && refused < 50; ++round) {
    std::size_t taken = data.SendSome(block);
    sent += taken;
    refused = taken == 0 ? refused + 1 : 0;
    if (taken == 0) usleep(1000);
  }
  ts.driver.WaitForActivity(2, -1);
  const std::size_t before = storedBytes();
  ASSERT_GT(sent - before, 2 * kDrainBound);
  EXPECT_EQ(session.Command("ABOR"), kUploadDone);
  // Besides the drain, each pass until ABOR is seen reads one buffer.
  EXPECT_LE(storedBytes() - before, kDrainBound + 16 * 4096);
  EXPECT_EQ(session.Command("NOOP"), "200 Acknowledged NOOP.");
}

// The drain after ABOR or QUIT runs over later passes: while the uploader
// streams on, the slot stays draining and another session is answered;
// the drain's time bound then ends it with the usual replies in order.
TEST_F(FtpDataTest, TheDrainOfAStreamingUploadLeavesOtherSessionsServed) {
  struct Case {
    std::string_view line;
    std::string replies;
  };
  const Case kCases[] = {
      {"ABOR", std::string(kUploadDone)},
      {"QUIT", "426 Closed data connection. Transfer aborted.|221 Goodbye."},
  };
  for (const Case& c : kCases) {
    FtpSession uploader{ts};
    ASSERT_TRUE(uploader.Login());
    DataClient data;
    uploader.Passive(data);
    ASSERT_EQ(uploader.Command("STOR drain.bin"), "150 File status okay. (PASV mode)");
    // Far more than a few reads wait between client and server.
    const std::string block(64 * 1024, 'd');
    for (int refused = 0; refused < 20;) refused = data.SendSome(block) == 0 ? refused + 1 : 0;
    uploader.Send(c.line);
    ASSERT_TRUE(ts.PassUntil([&] { return Slot(1).state == FtpState::kDrainingUpload; })) << c.line;
    ts.Pass(3);
    ASSERT_EQ(Slot(1).state, FtpState::kDrainingUpload) << c.line;
    EXPECT_EQ(session.Command("NOOP"), "200 Acknowledged NOOP.") << c.line;
    EXPECT_EQ(Slot(1).state, FtpState::kDrainingUpload) << c.line;
    ts.clock.Advance(0.3);
    std::string replies = uploader.Reply();
    if (c.line == "QUIT") replies += "|" + uploader.Reply();
    EXPECT_EQ(replies, c.replies) << c.line;
    EXPECT_EQ(Slot(1).dataHandle, kNoConnection) << c.line;
    uploader.control.Close();
    ASSERT_TRUE(ts.PassUntil([&] { return ts.net.TcpStatus(Slot(1).controlHandle) == kStateListening; })) << c.line;
  }
}

TEST_F(FtpDataTest, QuitDuringAnUploadEndsItFirst) {
  for (bool closedFirst : {true, false}) {
    FtpSession other{ts};
    ASSERT_TRUE(other.Login());
    DataClient data;
    other.Passive(data);
    ASSERT_EQ(other.Command("STOR quit.bin"), "150 File status okay. (PASV mode)");
    data.Send("uploaded");
    if (closedFirst) data.Close();
    other.Send("QUIT");
    std::string replies = other.Reply();
    replies += "|" + other.Reply();
    EXPECT_EQ(replies, std::string(closedFirst ? kUploadDone : "426 Closed data connection. Transfer aborted.") +
                           "|221 Goodbye.")
        << closedFirst;
    EXPECT_EQ(ts.dir.Read("FTP/quit.bin"), "uploaded");
    other.control.Close();
    other.PendingReplies();
  }
}

TEST_F(FtpDataTest, UploadToAFullDiskAnswers452) {
  // A file-size limit stands in for a full disk: a write past it fails.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  DataClient data;
  session.Passive(data);
  ASSERT_EQ(session.Command("STOR full.bin"), "150 File status okay. (PASV mode)");
  rlimit small = saved;
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  data.Send(Pattern(5000));
  std::string reply = session.Reply();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(reply.substr(0, 4), "452 ") << reply;
  EXPECT_EQ(Slot().state, FtpState::kLoggedIn);
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

TEST(BuildTransferPath, JoinsRootCurrentDirectoryAndArgument) {
  FtpSlot slot;
  slot.rootDir = "C:\\FTP";
  slot.currentDir = "\\PUB\\";
  EXPECT_EQ(BuildTransferPath(slot, "a.txt"), "C:\\FTP\\PUB\\a.txt");
  EXPECT_EQ(BuildTransferPath(slot, "/x/a.txt"), "C:\\FTP\\x\\a.txt");
  EXPECT_EQ(BuildTransferPath(slot, "\\x\\"), "C:\\FTP\\x\\");
  EXPECT_EQ(BuildTransferPath(slot, "sub/"), "C:\\FTP\\PUB\\sub\\");
  EXPECT_EQ(BuildTransferPath(slot, ""), "C:\\FTP\\PUB\\");
}

}  // namespace
}  // namespace tarnwick::testing
