// LIST: the long-listing lines, the pattern rules, the listing program run
// without a shell and its failures, and the data connection's 425 texts.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/server.h"
#include "ftp/ftp_list.h"
#include "ftp/serve_ftp_slot.h"
#include "tests/support/ftp_session.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kListDone = "226 Closing data connection. Requested file action successful.";

// Sets a file's modification time to a local date and time of 2025.
void SetLocalTime(const std::string& path, int month, int day, int hour, int minute) {
  std::tm local{};
  // tm counts years from 1900 and months from 0, so March 2025 becomes tm_year 125 and tm_mon 2.
  local.tm_year = 2025 - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // A negative value lets mktime decide whether summer time applies; a fixed 0 could shift July
  // times by an hour in zones that observe it.
  local.tm_isdst = -1;
  timeval times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  utimes(path.c_str(), times);
}

TEST(UnixListingLine, BuildsTheFixedColumns) {
  struct Case {
    std::string entry;
    std::int64_t size;
    std::string line;
  };
  const std::string file = "-rw-r--r-- 1 owner group";
  const std::string dir = "drwxr-xr-x 1 owner group";
  const Case kCases[] = {
      {"     01-05-25 12:30    README.TXT  512", 512, file + "          512 Jan  5 12:30 README.TXT\r\n"},
      {"     12-25-25 09:05    PUB         [DIR]", 0, dir + "            0 Dec 25 09:05 PUB\r\n"},
      {"     03-04-25 23:59    A.B         7", 1234567890123, file + " 1234567890123 Mar  4 23:59 A.B\r\n"},
      {"     13-01-25 00:00    ODD.TXT     1", 1, file + "            1 ???  1 00:00 ODD.TXT\r\n"},
      {"     00-31-25 00:00    ODD.TXT     1", 1, file + "            1 ??? 31 00:00 ODD.TXT\r\n"},
      {"     1 -31-25 00:00    ODD.TXT     1", 1, file + "            1 ??? 31 00:00 ODD.TXT\r\n"},
      {"     10-09-25 07:07    AVERYL~1.TEX2", 2, file + "            2 Oct  9 07:07 AVERYL~1.TEX\r\n"},
      {"     07-01-25 10", 0, file + "            0 Jul  1 10 \r\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UnixListingLine(c.entry, c.size), c.line) << c.entry;
  }
  // 24 + 13 + 1 + 3 + 3 + 1 + 5 + 1 + name + CR LF
  EXPECT_EQ(UnixListingLine(kCases[0].entry, 512).size(), 24u + 13 + 1 + 3 + 3 + 1 + 5 + 1 + 10 + 2);
}

// Runs LIST on a whole server with the real dirlist program, against a small tree whose file sizes
// and local times are fixed so that exact lines can be compared.
class FtpListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.server.config.lastHttpSlot = -1;
    ts.server.config.lastFtpSlot = 0;
    ts.server.users = {FtpUser{"test", "secret", "rwdn", "FTP"}};
    ts.server.listingProgram = std::string(TARNWICK_BINARY_DIR) + "/dirlist";
    ts.dir.Write("FTP/readme.txt", std::string(512, 'r'));
    SetLocalTime(ts.dir.path() + "/FTP/readme.txt", 3, 4, 9, 5);
    ts.dir.Write("FTP/sub/inner.dat", std::string(70000, 'i'));
    SetLocalTime(ts.dir.path() + "/FTP/sub/inner.dat", 12, 25, 23, 59);
    ts.dir.Write("FTP/A very long name.text", "xy");
    SetLocalTime(ts.dir.path() + "/FTP/A very long name.text", 10, 9, 7, 7);
    // A directory with no files in it, for the case in PatternRules where a listing has
    // subdirectories only.
    ts.dir.MakeDirectory("FTP/only/one");
    ts.dir.MakeDirectory("FTP/only/two");
    ts.Listen();
    ASSERT_TRUE(session.Login());
  }

  // LIST over a passive connection: the 150, the listing, the last reply.
  std::string List(const std::string& line, std::string* last = nullptr) {
    DataClient data;
    // The data connection is made before the command, so the server need not wait for it; the last
    // reply is read only after the data has been received.
    session.Passive(data);
    EXPECT_EQ(session.Command(line), "150 File status okay.") << line;
    std::string listing = session.ReceiveAll(data);
    std::string reply = session.Reply();
    if (last != nullptr) *last = reply;
    else EXPECT_EQ(reply, kListDone) << line;
    return listing;
  }

  FtpSlot& Slot() { return ts.server.ftpSlots[0]; }

  TestServer ts;
  FtpSession session{ts};
};

const std::string kFile = "-rw-r--r-- 1 owner group";
const std::string kDir = "drwxr-xr-x 1 owner group";

// The 24 characters of kDir, 13 for a size of 0 and a space make up the first 38 characters of a
// directory's line.
std::string DirectoryLine() {
  // Directories carry the time they were made: only the fixed parts.
  return kDir + "            0 ";
}

TEST_F(FtpListTest, RootListsFilesWithSizesAndDatesAndDirectories) {
  std::string listing = List("LIST");
  EXPECT_NE(listing.find(kFile + "            2 Oct  9 07:07 AVERYL~1.TEX\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(kFile + "          512 Mar  4 09:05 readme.txt\r\n"), std::string::npos) << listing;
  for (std::string name : {"only", "sub"}) {
    // Finds the space before the name, which is at offset 50 of its line: 24 + 13 + 1 + 3 + 3 + 1
    // + 5. Going back 50 therefore reaches the line's start, and the ASSERT keeps npos out of that
    // subtraction.
    std::size_t at = listing.find(" " + name + "\r\n");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(listing.substr(at - 50, 38), DirectoryLine()) << listing;
  }
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
  EXPECT_FALSE(ts.dir.Exists("FTP/dirlist.tmp"));
  bool logged = false;
  // The message area records the pattern after expansion: a bare LIST in the root becomes FTP\*.*.
  for (const std::string& line : ts.server.messageArea.lines) {
    logged = logged || line.find("FTP socket #1: LIST FTP\\*.*") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(FtpListTest, PatternRules) {
  // A name that is a directory lists its contents, with or without slashes around it, while *.txt
  // leaves out AVERYL~1.TEX.
  EXPECT_EQ(List("LIST sub"), kFile + "        70000 Dec 25 23:59 inner.dat\r\n");
  EXPECT_EQ(List("LIST /sub/"), kFile + "        70000 Dec 25 23:59 inner.dat\r\n");
  EXPECT_EQ(List("LIST *.txt"), kFile + "          512 Mar  4 09:05 readme.txt\r\n");
  // Leading options are dropped: what is left is listed.
  std::string root = List("LIST");
  EXPECT_EQ(List("LIST -la"), root);
  EXPECT_EQ(List("LIST -a -l"), root);
  EXPECT_EQ(List("LIST -a sub"), kFile + "        70000 Dec 25 23:59 inner.dat\r\n");
  // A directory of subdirectories only lists them, named or as the
  // current directory.
  std::string named = List("LIST only");
  EXPECT_NE(named.find(" one\r\n"), std::string::npos) << named;
  EXPECT_NE(named.find(" two\r\n"), std::string::npos) << named;
  EXPECT_EQ(session.Command("CWD only"), "250 Okay. Current directory is /only/");
  EXPECT_EQ(List("LIST"), named);
}

TEST_F(FtpListTest, ALongListingArrivesWhole) {
  // 60 lines of 63 bytes make 3780 bytes, compared as one string, so a lost, repeated or reordered
  // piece shows. The zero-padded numbers make creation order and name order the same.
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.TXT", i);
    ts.dir.Write(std::string("FTP/many/") + name, std::string(static_cast<std::size_t>(i), 'x'));
    SetLocalTime(ts.dir.path() + "/FTP/many/" + name, 7, 14, 8, 30);
    std::string size = std::to_string(i);
    // Pads the size to 13 columns: 7 gets 12 spaces, 42 gets 11.
    expected += kFile + std::string(13 - size.size(), ' ') + size + " Jul 14 08:30 " + name + "\r\n";
  }
  ASSERT_GT(expected.size(), 3000u);
  EXPECT_EQ(List("LIST many"), expected);
}

TEST_F(FtpListTest, ActiveListConnectsToThePortAddress) {
  TestListener listener;
  ASSERT_EQ(session.Command("PORT " + listener.PortArgument()), "200 Command okay.");
  EXPECT_EQ(session.Command("LIST sub"), "150 File status okay; about to open data connection.");
  DataClient data;
  ASSERT_TRUE(listener.Accept(data));
  EXPECT_EQ(session.ReceiveAll(data), kFile + "        70000 Dec 25 23:59 inner.dat\r\n");
  EXPECT_EQ(session.Reply(), kListDone);
}

TEST_F(FtpListTest, DataConnectionFailuresGiveThe425TextWithTwoNumbers) {
  // Passive, no listener at all.
  EXPECT_EQ(session.Command("LIST"), "150 File status okay.");
  EXPECT_EQ(session.Reply(), "425 Can't open data connection.-1 0");
  // Passive, nobody connects within the wait.
  session.Command("PASV");
  // Taken before the LIST because the 425 text quotes the handle the slot held while waiting.
  std::string handle = std::to_string(Slot().dataHandle);
  EXPECT_EQ(session.Command("LIST"), "150 File status okay.");
  // Moves the test clock instead of sleeping; 11 seconds are past the wait.
  ts.clock.Advance(11);
  EXPECT_EQ(session.Reply(), "425 Can't open data connection. " + handle + " 1");
  // Active, refused: in FtpDataTest.ActiveCommandsToAClosedPortAnswer425.
}

TEST_F(FtpListTest, PassiveListWaitsForItsConnection) {
  int port = PassivePort(session.Command("PASV"));
  EXPECT_EQ(session.Command("LIST sub"), "150 File status okay.");
  // Only the 150 has come: with no client on the data port yet, LIST sends neither 226 nor 425.
  EXPECT_EQ(session.PendingReplies(), "");
  DataClient data;
  ASSERT_TRUE(data.Connect(port));
  EXPECT_EQ(session.ReceiveAll(data), kFile + "        70000 Dec 25 23:59 inner.dat\r\n");
  EXPECT_EQ(session.Reply(), kListDone);
}

// A listing program that the test controls: it records how it was called,
// writes what the test gives it and ends once `running` is false.
class FakeRunner final : public ProgramRunner {
 public:
  // One started program. Poll returns false while the runner's `running` is set; after that it
  // writes the listing, hands over the result and returns true, so the file appears only when the
  // program ends.
  class Running final : public RunningProgram {
   public:
    explicit Running(FakeRunner& runner) : runner_(runner) {}
    ~Running() override { ++runner_.dropped; }
    bool Poll(ProgramResult& result) override {
      if (runner_.running) return false;
      // With an empty listing no file is written, which is how a test plays a program that leaves
      // no output.
      if (!runner_.listing.empty()) runner_.dir->Write("DIRLIST.TMP", runner_.listing);
      result = runner_.result;
      return true;
    }

   private:
    FakeRunner& runner_;
  };

  std::unique_ptr<RunningProgram> Start(const std::string& program, const std::vector<std::string>& arguments,
                                        double timeLimitSeconds) override {
    calls.push_back({program, arguments, timeLimitSeconds});
    return std::make_unique<Running>(*this);
  }
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    double timeLimit;
  };
  std::vector<Call> calls;
  std::string listing;
  ProgramResult result{true, false, 0, ""};
  const TempDirectory* dir = nullptr;
  bool running = false;  // the program has not ended yet
  int dropped = 0;       // programs let go of (ended, or cut off)
};

// A server of its own on the test server's driver, with the fake runner.
class FakeListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.server.config.lastHttpSlot = -1;
    // ts.server gets no FTP slot, because the server with the fake runner opens the FTP port
    // itself. Its configuration is copied after Listen, and its slot 0 is given the control handle
    // by hand.
    ts.server.config.lastFtpSlot = -1;
    ts.Listen();
    runner.dir = &ts.dir;
    server.config = ts.server.config;
    server.config.lastFtpSlot = 0;
    server.users = {FtpUser{"test", "secret", "rwdn", "FTP"}};
    server.listingProgram = "/opt/listing/dirlist";
    server.ftpSlots[0].controlHandle = ts.net.TcpListen(server.config.portftp);
    ts.dir.MakeDirectory("FTP");
    ASSERT_TRUE(session.Login());
  }

  // The session gets this with &server as the context; each call gives slot 0 of that server one
  // pass of service.
  static void PassOwnServer(void* context) { ServeFtpSlot(*static_cast<Server*>(context), 0); }

  // Sends one line and returns both replies joined by a bar, the 150 first and then the 226 or
  // 451. The data is read to its end before either reply is taken.
  std::string ListReplies(const std::string& line, std::string* listing = nullptr) {
    DataClient data;
    session.Passive(data);
    session.Send(line);
    std::string received = session.ReceiveAll(data);
    if (listing != nullptr) *listing = received;
    std::string replies = session.Reply();
    replies += "|" + session.Reply(1);
    return replies;
  }

  TestServer ts;
  // Declared before server, so it outlives any Running object the server still holds, whose
  // destructor writes to dropped.
  FakeRunner runner;
  Server server{ServerServices{ts.clock, ts.files, ts.console, ts.net, runner, ts.passwords}};
  FtpSession session{ts, PassOwnServer, &server};
};

TEST_F(FakeListingTest, ThePatternIsOneArgumentWhateverItHolds) {
  ts.dir.MakeDirectory("FTP/odd; rm -rf x $(y)");
  ListReplies("LIST odd; rm -rf x $(y)");
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, "/opt/listing/dirlist");
  // The directory exists, so \*.* is added, and the pattern arrives as the first element with its
  // spaces, semicolon and $( ) unchanged.
  EXPECT_EQ(runner.calls[0].arguments,
            (std::vector<std::string>{"FTP\\odd; rm -rf x $(y)\\*.*", "DIRLIST.TMP", "/D"}));
  EXPECT_EQ(runner.calls[0].timeLimit, 10);
}

TEST_F(FakeListingTest, AFailedOrEndedProgramAnswers451) {
  // Each one differs from the successful {true, false, 0, ""} in its own way; "partial output"
  // must not reach the client as a listing.
  const ProgramResult kFailures[] = {
      {false, false, -1, ""},
      {true, true, -1, "partial output"},
      {true, false, 1, "dirlist: cannot write\x1b[2J\n"},
  };
  for (const ProgramResult& failure : kFailures) {
    runner.result = failure;
    std::string listing;
    EXPECT_EQ(ListReplies("LIST", &listing), "150 File status okay.|451 Requested action aborted: listing failed.");
    EXPECT_EQ(listing, "");
    EXPECT_EQ(server.ftpSlots[0].dataHandle, kNoConnection);
  }
  // The program's output is shown as a message, its bytes kept for the
  // glyph mapping of the screen, never written to the terminal.
  bool shown = false;
  for (const std::string& line : server.messageArea.lines) {
    shown = shown || line.starts_with("dirlist: cannot write\x1b[2J");
  }
  EXPECT_TRUE(shown);
}

TEST_F(FakeListingTest, NoOldListingIsReadAndTheEndLineStopsTheList) {
  // A leftover listing with three heading lines and one entry: were it read, STALE.TXT would be
  // listed, since the fake program writes no file in this first run.
  ts.dir.Write("dirlist.tmp", "a\r\nb\r\nc\r\n     01-01-25 00:00    STALE.TXT   1\r\n");
  std::string listing;
  EXPECT_EQ(ListReplies("LIST", &listing), "150 File status okay.|" + std::string(kListDone));
  EXPECT_EQ(listing, "");
  runner.listing =
      "h1\r\nh2\r\nh3\r\n     02-03-25 04:05    ONE.TXT     1\r\n</pre></html>\r\n     02-03-25 04:05    TWO.TXT  1\r\n";
  EXPECT_EQ(ListReplies("LIST", &listing), "150 File status okay.|" + std::string(kListDone));
  // The three heading lines are skipped, and the closing html line ends the list before TWO.TXT.
  // The size is 0 although the program's text says 1; no ONE.TXT exists in the user's directory.
  EXPECT_EQ(listing, kFile + "            0 Feb  3 04:05 ONE.TXT\r\n");
}

// The program runs over later passes: lines that come meanwhile wait for
// the listing's reply, and the end of the session ends the program.
TEST_F(FakeListingTest, TheListingIsSentOnceTheProgramHasEnded) {
  runner.running = true;
  DataClient data;
  session.Passive(data);
  session.Send("LIST");
  // Sent while LIST is unfinished; its 257 must come only after the 226.
  session.Send("PWD");
  EXPECT_EQ(session.Reply(), "150 File status okay.");
  EXPECT_EQ(session.PendingReplies(0.2), "");
  EXPECT_EQ(server.ftpSlots[0].state, FtpState::kRunningListing);
  EXPECT_EQ(runner.dropped, 0);
  // Set before running is cleared, since the first Poll that finds it false writes the listing.
  runner.listing = "h1\r\nh2\r\nh3\r\n     02-03-25 04:05    ONE.TXT     1\r\n";
  runner.running = false;
  EXPECT_EQ(session.ReceiveAll(data), kFile + "            0 Feb  3 04:05 ONE.TXT\r\n");
  EXPECT_EQ(session.Reply(), kListDone);
  EXPECT_EQ(session.Reply(), "257 \"/\"");
  EXPECT_EQ(runner.dropped, 1);

  runner.running = true;
  DataClient second;
  session.Passive(second);
  session.Send("LIST");
  EXPECT_EQ(session.Reply(), "150 File status okay.");
  // Losing the control connection during a listing releases the second program and puts the slot
  // back to kNew.
  session.control.Close();
  session.PendingReplies(0.2);
  EXPECT_EQ(runner.dropped, 2);
  EXPECT_EQ(server.ftpSlots[0].state, FtpState::kNew);
}

}  // namespace
}  // namespace tarnwick::testing
