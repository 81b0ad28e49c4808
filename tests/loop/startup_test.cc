/*
 * Starts the server from a settings file, then checks its screen lines, its log, its listening
 * sockets and the errors that end start-up; further tests feed scripted keys to the polling loop.
 * The fixture takes three ports from its TestServer and writes them into TARNWICK.INI, which has
 * to exist before StartServer reads it. The command line is likewise set before StartServer,
 * because the switches take effect there. A stop request lives outside any server object, so it is
 * cleared before each test.
 */
#include "loop/polling_loop.h"
#include "loop/program_arguments.h"
#include "loop/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/config_loader.h"
#include "core/server.h"
#include "host/signals.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TestClient;
using testing::TestServer;

// A socket listening on 127.0.0.1:port, as another program holding the port.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // True only when both calls succeed; listen is not tried after a failed bind.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
  }
  // Closing the socket gives the port up, so a holder must stay in scope for as long as the port
  // has to be taken.
  ~PortHolder() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Finds out by taking the port. The holder is destroyed on return, so the probe itself does not
// keep the port, and the answer holds only for that moment.
bool PortIsFree(int port) {
  PortHolder holder(port);
  return holder.bound();
}

class StartupTest : public ::testing::Test {
 protected:
  // The fixed date and time make the log header predictable: it must read 05-17-2026 14:30:00. The
  // ports are copied here, before a test writes them to the settings file.
  void SetUp() override {
    ClearStopRequest();
    t.clock.SetDate(5, 17, 2026);
    t.clock.SetTimeOfDay(14, 30, 0);
    http = t.server.config.porthttp;
    ftp = t.server.config.portftp;
    data = t.server.config.portdata;
  }
  void WriteSettings(const std::string& extra = "") {
    t.dir.Write("TARNWICK.INI", "porthttp " + std::to_string(http) + "\r\nportftp " + std::to_string(ftp) +
                                    "\r\nportdata " + std::to_string(data) + "\r\nmyip 127.0.0.1\r\nbindip 127.0.0.1\r\n" + extra);
  }
  // The message area from the oldest written line to the newest, blanks cut.
  std::vector<std::string> Messages() const {
    std::vector<std::string> shown;
    for (const std::string& line : t.server.messageArea.lines) {
      // A line that starts with NUL was never written and is skipped, whereas a written line of
      // blanks is kept and comes out as an empty string.
      if (line[0] == '\0') continue;
      // For "Ready  " the last non-blank is at index 4, so five characters stay. For a line of
      // blanks the search gives npos, and npos + 1 wraps to 0, which yields "".
      shown.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    return shown;
  }
  TestServer t;
  int http = 0, ftp = 0, data = 0;
};

TEST_F(StartupTest, StartUpShowsItsLinesInOrderAndListensOnEverySlot) {
  WriteSettings();
  StartServer(t.server, t.driver, t.machine);
  // Only this line goes to the console as text; the later ones land in the message area, unlike in
  // a /FAST run.
  EXPECT_EQ(t.console.lines, std::vector<std::string>{"Reading TARNWICK.INI configuration..."});
  std::vector<std::string> expected = {
      ProductLine(),
      "Multi-session HTTP/FTP server for DOS.",
      Messages()[2],  // the homepage line, checked below
      "",
      "Loading FTPUSERS.INI...",
      "Loading VHOSTS.INI...",
      "Loading MIME type definitions...",
      "Initializing server...",
      "Server is listening for HTTP connections on port " + std::to_string(http) + ".",
      "Server is listening for FTP connections on port " + std::to_string(ftp) + ".",
  };
  EXPECT_EQ(Messages(), expected);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the line open.
  EXPECT_EQ(Messages()[2].rfind("Homepage: ", 0), 0u);
  EXPECT_EQ(ProductLine().rfind("TARNWICK v1.1 RC1 (built ", 0), 0u);
  for (const char* name : {"MESSAGE.FTP", "ftpusers.ini", "vhosts.ini", "MIMES.INI"}) EXPECT_TRUE(t.dir.Exists(name)) << name;
  EXPECT_FALSE(t.dir.Exists("TARNWICK.LOG"));
  // Each slot has a listening handle of its own, although all slots of a kind share one port. An
  // FTP slot opens only its control side at start-up; its data handle stays at kNoConnection.
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    EXPECT_EQ(t.net.TcpStatus(t.server.httpSlots[i].handle), kStateListening) << i;
    EXPECT_EQ(t.net.TcpStatus(t.server.ftpSlots[i].controlHandle), kStateListening) << i;
    EXPECT_EQ(t.server.ftpSlots[i].statusText, "No connection");
    EXPECT_EQ(t.server.ftpSlots[i].dataHandle, kNoConnection);
    EXPECT_EQ(t.server.ftpSlots[i].idleMinute, -1);
  }
  EXPECT_EQ(t.net.driverTimeout(), 18);  // 1 second of 18.2 ticks
  TestClient client;
  EXPECT_TRUE(client.Connect(http));
  EXPECT_TRUE(client.Connect(ftp));
}

TEST_F(StartupTest, ALogRunHoldsTheListeningAndShutdownLines) {
  WriteSettings();
  t.server.commandLine = "/LOG";
  StartServer(t.server, t.driver, t.machine);
  // Without /LOG the HTTP listening line has index 8. The log is opened just before it, which is
  // why both listening lines reach the file and the loading lines do not.
  EXPECT_EQ(Messages()[8], "Opening TARNWICK.LOG, because /LOG argument was given.");
  ShutdownServer(t.server);
  // Read after shutdown, when the log is closed. The blank message is logged as a single space,
  // and the closing line still gets into the file it announces.
  EXPECT_EQ(t.dir.Read("TARNWICK.LOG"),
            "\r\n-= LOG SESSION BEGIN 05-17-2026 14:30:00 =-\r\n"
            "Server is listening for HTTP connections on port " + std::to_string(http) + ".\r\n"
            "Server is listening for FTP connections on port " + std::to_string(ftp) + ".\r\n"
            " \r\n"
            "User exit! Killing any active transfers...\r\n"
            "Closing TARNWICK.LOG...\r\n");
  EXPECT_FALSE(t.server.logOpen);
  EXPECT_EQ(t.console.cursorRow, 25);
  EXPECT_EQ(t.console.cursorColumn, 1);
  // Every handle 0 to 28 is closed: the listeners are gone.
  EXPECT_EQ(t.net.TcpStatus(t.server.httpSlots[0].handle), kStateClosed);
}

// With /FAST the messages go to the console as plain lines and no screen is presented; the log is
// opened and closed but receives none of them.
TEST_F(StartupTest, AFastLogRunHoldsOnlyTheHeader) {
  WriteSettings();
  t.server.commandLine = "/FAST /LOG";
  StartServer(t.server, t.driver, t.machine);
  ShutdownServer(t.server);
  EXPECT_EQ(t.dir.Read("TARNWICK.LOG"), "\r\n-= LOG SESSION BEGIN 05-17-2026 14:30:00 =-\r\n");
  EXPECT_EQ(t.console.presentCount, 0);
  // One line for reading the settings, eleven start-up messages and three from shutdown make 15.
  // The check is an ASSERT because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(t.console.lines.size(), 15u);
  EXPECT_EQ(t.console.lines[0], "Reading TARNWICK.INI configuration...");
  EXPECT_EQ(t.console.lines[1], ProductLine());
  EXPECT_EQ(t.console.lines[4], " ");
  EXPECT_EQ(t.console.lines[9], "Opening TARNWICK.LOG, because /LOG argument was given.");
  EXPECT_EQ(t.console.lines[11], "Server is listening for FTP connections on port " + std::to_string(ftp) + ".");
  EXPECT_EQ(t.console.lines[12], " ");
  EXPECT_EQ(t.console.lines[13], "User exit! Killing any active transfers...");
  EXPECT_EQ(t.console.lines[14], "Closing TARNWICK.LOG...");
}

// The counterpart of the /LOG run: the exit line comes last, with a blank message before it.
TEST_F(StartupTest, ShutdownWithoutLogShowsNoClosingLine) {
  WriteSettings();
  StartServer(t.server, t.driver, t.machine);
  ShutdownServer(t.server);
  std::vector<std::string> shown = Messages();
  EXPECT_EQ(shown.back(), "User exit! Killing any active transfers...");
  EXPECT_EQ(shown[shown.size() - 2], "");
}

// Arguments are joined with a space, leading blanks go and a to z become capitals, so "  /log" and
// "x" give "/LOG X". Switches are then found as parts of that line: /LOGFILE turns the log on, and
// A/DEBUG/FAST sets two switches.
TEST_F(StartupTest, SwitchesAreFoundAnywhereInAnyCase) {
  struct Case {
    std::vector<std::string> arguments;
    std::string commandLine;
    bool fast, log, debug;
  };
  const Case kCases[] = {
      {{}, "", false, false, false},
      {{"/fast"}, "/FAST", true, false, false},
      {{"  /log", "x"}, "/LOG X", false, true, false},
      {{"/LOGFILE"}, "/LOGFILE", false, true, false},
      {{"a/Debug/fAsT"}, "A/DEBUG/FAST", true, false, true},
      {{"caf\xc3\xa9"}, "CAF\xc3\xa9", false, false, false},  // only a to z change
  };
  for (const Case& c : kCases) {
    std::string line = MakeCommandLine(c.arguments);
    EXPECT_EQ(line, c.commandLine);
    // A new server for each case, with its own ports and directory, so that no switch or log file
    // carries over from the case before.
    TestServer s;
    s.dir.Write("TARNWICK.INI", "porthttp " + std::to_string(s.server.config.porthttp) + "\r\nportftp " +
                                    std::to_string(s.server.config.portftp) + "\r\nportdata " +
                                    std::to_string(s.server.config.portdata) + "\r\nmyip 127.0.0.1\r\nbindip 127.0.0.1\r\n");
    s.server.commandLine = line;
    StartServer(s.server, s.driver, s.machine);
    EXPECT_EQ(s.server.fastMode, c.fast) << line;
    EXPECT_EQ(s.server.logOpen, c.log) << line;
    EXPECT_EQ(s.server.DebugMode(), c.debug) << line;
    ShutdownServer(s.server);
  }
}

TEST_F(StartupTest, RequestsCountOnlyAsWholeArguments) {
  struct Case {
    std::vector<std::string> arguments;
    ProgramRequest request;
  };
  const Case kCases[] = {
      {{}, ProgramRequest::kRun},
      {{"--help"}, ProgramRequest::kHelp},
      {{"/LOG", "-h"}, ProgramRequest::kHelp},
      {{"/?"}, ProgramRequest::kHelp},
      {{"--version"}, ProgramRequest::kVersion},
      {{"--hash-password"}, ProgramRequest::kHashPassword},
      {{"--helpme", "x--version", "/??", "-H"}, ProgramRequest::kUnknown},
  };
  for (const Case& c : kCases) EXPECT_EQ(FindProgramRequest(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
  std::string usage = UsageText();
  // Three switches and six file names. The list is kept by hand, so a switch added to the program
  // needs an entry here to be checked.
  for (const char* word : {"/FAST", "/LOG", "/DEBUG", "TARNWICK.INI", "ftpusers.ini", "vhosts.ini", "MIMES.INI",
                           "MESSAGE.FTP", "TARNWICK.LOG"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

TEST_F(StartupTest, EmptyMyipIsTakenFromTheDriverWithCommas) {
  // myip stands without a value, so start-up has to fill it in. The 0 given for tcpdrv does not
  // last either: the configuration holds 97 afterwards.
  t.dir.Write("TARNWICK.INI", "porthttp " + std::to_string(http) + "\r\nportftp " + std::to_string(ftp) +
                                  "\r\nportdata " + std::to_string(data) + "\r\nmyip\r\ntcpdrv 0\r\nbindip 127.0.0.1\r\n");
  StartServer(t.server, t.driver, t.machine);
  EXPECT_EQ(t.server.config.tcpdrv, 97);
  const auto& a = t.net.driverInfo().ownAddress;
  // The four address bytes are joined by commas, the form in which an FTP PASV reply carries an
  // address.
  EXPECT_EQ(t.server.config.myip,
            std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "," + std::to_string(a[3]));
}

TEST_F(StartupTest, TheDriverIsInstalledAtTheConfiguredVector) {
  WriteSettings("tcpdrv 100\r\n");
  // The driver, the socket layer and StartServer must all get this one machine, since the layer
  // can find the driver only in the machine where it was installed.
  Machine machine;
  EmulatedTcpDriver driver(machine.memory());
  SocketLayer net(machine);
  Server server(ServerServices{t.clock, t.files, t.console, net, t.runner, t.passwords});
  StartServer(server, driver, machine);
  EXPECT_EQ(net.driverVector(), 100);
  EXPECT_EQ(net.TcpStatus(server.httpSlots[0].handle), kStateListening);
  ShutdownServer(server);
  // This driver is not the fixture's, so the test closes its remaining sockets itself.
  driver.CloseAll();
}

TEST_F(StartupTest, AFailedDriverProbeEndsStartUpBeforeAnyListener) {
  WriteSettings();
  Machine empty;  // where the socket layer looks: nothing answers there
  SocketLayer net(empty);
  Server server(ServerServices{t.clock, t.files, t.console, net, t.runner, t.passwords});
  // StartServer installs the driver in this machine while net searches the empty one, so the probe
  // finds no driver. The error must name the driver and vector 97.
  Machine elsewhere;
  try {
    StartServer(server, t.driver, elsewhere);
    ADD_FAILURE() << "start-up went on without a driver";
  } catch (const StartupError& error) {
    EXPECT_NE(std::string(error.what()).find("driver"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("97"), std::string::npos) << error.what();
  }
  // Being able to take both ports shows that start-up ended before it opened a listener on either.
  EXPECT_TRUE(PortIsFree(http));
  EXPECT_TRUE(PortIsFree(ftp));
}

TEST_F(StartupTest, AListenerThatCannotOpenEndsStartUpNamingThePort) {
  // Holds the HTTP port in the first round and the FTP port in the second, so that each kind of
  // listener fails once and the message names the right port.
  for (bool holdHttp : {true, false}) {
    TestServer s;
    int port = holdHttp ? s.server.config.porthttp : s.server.config.portftp;
    PortHolder holder(port);
    // Without the port really held, start-up would have no reason to fail and the round would
    // prove nothing.
    ASSERT_TRUE(holder.bound());
    s.dir.Write("TARNWICK.INI", "porthttp " + std::to_string(s.server.config.porthttp) + "\r\nportftp " +
                                    std::to_string(s.server.config.portftp) + "\r\nportdata " +
                                    std::to_string(s.server.config.portdata) + "\r\nmyip 127.0.0.1\r\nbindip 127.0.0.1\r\n");
    try {
      StartServer(s.server, s.driver, s.machine);
      ADD_FAILURE() << "start-up went on without its listener";
    } catch (const StartupError& error) {
      EXPECT_EQ(std::string(error.what()), "port " + std::to_string(port) + ": address already in use");
    }
  }
}

TEST_F(StartupTest, ALogThatCannotBeOpenedEndsStartUp) {
  WriteSettings();
  // A directory already has the log's name, so opening it as a file for writing fails.
  t.dir.MakeDirectory("TARNWICK.LOG");
  t.server.commandLine = "/LOG";
  EXPECT_THROW(StartServer(t.server, t.driver, t.machine), StartupError);
}

// A console whose keys come one per read, after some reads without a key.
class ScriptedKeys final : public Console {
 public:
  explicit ScriptedKeys(std::vector<int> script) : script_(std::move(script)) {}
  void PrintLine(std::string_view) override {}
  void Present(const Screen&) override { ++presents; }
  void PlaceCursor(int, int) override {}
  // Once the script is used up each read gives Esc, so a loop run on these keys ends by itself. A
  // script of n entries therefore takes n + 1 reads, counting the one that returns Esc.
  int ReadKey() override {
    ++reads;
    if (next_ >= script_.size()) return kKeyEscape;
    return script_[next_++];
  }
  // No descriptor stands behind the scripted keys, so a key cannot cut an idle wait short.
  int KeyDescriptor() const override { return -1; }
  bool PaintsScreens() const override { return true; }
  int reads = 0, presents = 0;

 private:
  std::vector<int> script_;
  std::size_t next_ = 0;
};

TEST_F(StartupTest, EachPassReadsOneKeyTabSwitchesEscEnds) {
  ScriptedKeys keys({kKeyTab, 'x', kKeyTab, kNoKey, 0x1b5b41 /* a cursor key's code */, kKeyTab});
  Server server(ServerServices{t.clock, t.files, keys, t.net, t.runner, t.passwords});
  server.config.lastHttpSlot = server.config.lastFtpSlot = -1;  // no slot: keys alone
  std::vector<std::int16_t> views;
  std::vector<PassResult> results;
  // The pass that reads Esc ends the loop before it is recorded: six views and results are kept,
  // while reads and presents count seven.
  for (PassResult r = RunOnePass(server); r != PassResult::kEscape; r = RunOnePass(server)) {
    views.push_back(server.statusView);
    results.push_back(r);
  }
  // Only Tab changes the view, from 1 to 2 and back. The cursor key's code begins with the escape
  // byte 0x1b, yet it must not be taken for Esc.
  EXPECT_EQ(views, (std::vector<std::int16_t>{2, 2, 1, 1, 1, 2}));
  // A key asks for the next pass at once; a pass without one may wait.
  const PassResult kBusy = PassResult::kBusy;
  // Keys that change nothing, such as 'x', still make a pass busy; only kNoKey makes it idle.
  EXPECT_EQ(results, (std::vector<PassResult>{kBusy, kBusy, kBusy, PassResult::kIdle, kBusy, kBusy}));
  EXPECT_EQ(keys.reads, 7);
  EXPECT_EQ(keys.presents, 7);  // one redraw per pass
}

TEST_F(StartupTest, TheLoopStopsOnEscOrAStopRequest) {
  ScriptedKeys keys({kKeyTab, kKeyTab});
  Server server(ServerServices{t.clock, t.files, keys, t.net, t.runner, t.passwords});
  server.config.lastHttpSlot = server.config.lastFtpSlot = -1;
  RunPollingLoop(server, t.driver);
  // Two Tabs and the Esc that follows the script; the second Tab brings the view back to where it
  // began.
  EXPECT_EQ(keys.reads, 3);
  EXPECT_EQ(server.statusView, kViewHttp);

  ScriptedKeys never({});
  Server stopped(ServerServices{t.clock, t.files, never, t.net, t.runner, t.passwords});
  stopped.config.lastHttpSlot = stopped.config.lastFtpSlot = -1;
  // Requested before the loop starts, so it has to be noticed ahead of the first pass. The empty
  // script would end the loop too, but only after one read, so zero reads tells the two apart.
  RequestStop();  // what SIGINT, SIGTERM and SIGHUP do
  RunPollingLoop(stopped, t.driver);
  ClearStopRequest();
  EXPECT_EQ(never.reads, 0);
}

TEST_F(StartupTest, PassesInWhichNothingMovedWaitForActivity) {
  WriteSettings();
  ScriptedKeys keys({kNoKey, kNoKey, kNoKey});
  Server server(ServerServices{t.clock, t.files, keys, t.net, t.runner, t.passwords});
  StartServer(server, t.driver, t.machine);
  t.driver.TakeActivity();
  // Measured from after start-up, so only the loop counts, and with a clock that changes to the
  // system time do not move. Only a lower bound is checked, so a slow machine cannot fail it.
  auto start = std::chrono::steady_clock::now();
  RunPollingLoop(server, t.driver);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With nobody connected each idle pass waits for a socket or a key until
  // the clock's next whole second, so three passes take over a second; a
  // loop that spins instead is through in well under a millisecond.
  EXPECT_GE(seconds, 0.2);
  // Three reads without a key, then the Esc that ends the loop.
  EXPECT_EQ(keys.reads, 4);
}

}  // namespace
}  // namespace tarnwick
