/*
 * Checks FTP commands that work on names and session settings: permissions, rename, delete,
 * directories, TYPE, and how paths are kept below the account's root. Tests lay out files in a
 * scratch directory, log in over a control connection and compare replies, then look at the disk,
 * the log or the slot for effects a reply can't show. Most lines pass through the session's own
 * clean-up of the argument; the last test calls RunFtpCommand directly to show that the commands
 * refuse climbing paths themselves. State carries over between lines of a session, so the order of
 * cases in a table can matter.
 */
#include "ftp/run_ftp_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

class RunFtpCommandTest : public FtpSessionTest {
 protected:
  // Meant for one call per test: it appends another bob and connects the shared client.
  void LoginWith(std::string_view permissions) {
    AddUser("bob", "secret", std::string(permissions));
    Login(client);
  }
  // Relative to the test directory, not to the account's root, hence the ftproot/ in front of what
  // clients see as /.
  bool Exists(std::string_view relative) const { return ts.dir.Exists(relative); }

  TestClient client;
};

// Each account on a session of its own: a missing letter refuses its
// commands (550, or 553 for the writing ones) and touches nothing; capital
// letters allow as small ones do.
TEST_F(RunFtpCommandTest, PermissionLettersRefuseTheirCommands) {
  ts.dir.Write("ftproot/old.txt", "x");
  struct Case {
    std::string_view permissions, line, reply;
  };
  // Run from top to bottom. Some refusals name things that don't exist (pub, a.txt) or lack an
  // RNFR, so the missing letter is decided before path or sequence. The RWDN rows build on each
  // other: old.txt becomes mid.txt and is deleted, d is made and removed.
  const Case kCases[] = {
      {"rw", "DELE old.txt", "550 DELE old.txt : Permission denied.\r\n"},
      {"rw", "RNFR old.txt", "550 RNFR old.txt : Permission denied.\r\n"},
      {"rw", "RNTO new.txt", "550 RNTO new.txt : Permission denied.\r\n"},
      {"rw", "RMD pub", "550 RMD pub : Permission denied.\r\n"},
      {"rw", "XRMD pub", "550 XRMD pub : Permission denied.\r\n"},
      {"rw", "MKD pub", "257 \"/pub\" : The directory was successfully created.\r\n"},
      {"r", "STOR x", "553 STOR x : Permission denied.\r\n"},
      {"r", "APPE x", "553 APPE x : Permission denied.\r\n"},
      {"r", "MKD x", "553 MKD x : Permission denied.\r\n"},
      {"r", "XMKD x", "553 XMKD x : Permission denied.\r\n"},
      {"wdn", "RETR a.txt", "550 RETR a.txt : Permission denied.\r\n"},
      {"wdn", "SIZE a.txt", "550 SIZE a.txt : Permission denied.\r\n"},
      {"RWDN", "RNFR old.txt", "350 Requested file action pending further information.\r\n"},
      {"RWDN", "RNTO mid.txt", "250 Okay.\r\n"},
      {"RWDN", "DELE mid.txt", "250 Okay.\r\n"},
      {"RWDN", "MKD d", "257 \"/d\" : The directory was successfully created.\r\n"},
      {"RWDN", "RMD d", "250 The directory was successfully removed.\r\n"},
  };
  // Every permissions string in kCases has to be in this list, since its position picks the
  // client. The comparison is case-sensitive, so "RWDN" picks index 3 and never the "wdn" account.
  const std::string_view kAccounts[] = {"rw", "r", "wdn", "RWDN"};
  // All four sessions stay open side by side, and the slot count has to be raised before the first
  // Connect starts listening.
  ts.server.config.lastFtpSlot = 3;
  TestClient clients[std::size(kAccounts)];
  for (std::size_t i = 0; i < std::size(kAccounts); ++i) {
    AddUser("user" + std::to_string(i), "secret", std::string(kAccounts[i]));
    Login(clients[i], "user" + std::to_string(i));
  }
  for (const Case& c : kCases) {
    std::size_t account = std::find(std::begin(kAccounts), std::end(kAccounts), c.permissions) - std::begin(kAccounts);
    EXPECT_EQ(Ask(clients[account], c.line), c.reply) << c.permissions << " " << c.line;
  }
  EXPECT_TRUE(Exists("ftproot/pub"));
  EXPECT_FALSE(Exists("ftproot/x"));
  EXPECT_FALSE(Exists("ftproot/old.txt"));  // renamed and deleted by RWDN only
  EXPECT_FALSE(Exists("ftproot/mid.txt"));
  for (int slot = 0; slot <= 3; ++slot) EXPECT_EQ(Slot(slot).dataHandle, kNoConnection) << slot;
}

TEST_F(RunFtpCommandTest, UnknownCommandsAndSilentLines) {
  LoginWith("");
  // Once logged in, USER and PASS get the same 502 as a verb the server does not know.
  for (std::string_view verb : {"SITE", "AUTH", "USER", "PASS"}) {
    EXPECT_EQ(Ask(client, std::string(verb) + " x"), "502 Command not implemented. (" + std::string(verb) + ")\r\n");
  }
  EXPECT_EQ(Ask(client, "site"), "502 Command not implemented. (SITE)\r\n");
  EXPECT_EQ(Ask(client, "ALLO 100"), "202 No storage allocation necessary.\r\n");
  // ABOR while idle and a line that begins with a blank get no reply: the
  // NOOP after them is the first answer.
  client.Send("ABOR\r\n \r\n NOOP\r\n\r\n");
  EXPECT_EQ(Ask(client, "NOOP"), "200 Acknowledged NOOP.\r\n");
}

TEST_F(RunFtpCommandTest, TypeTakesItsFourForms) {
  struct Case {
    std::string argument, reply;
    TransferType type;  // after the command; the previous value when refused
  };
  // The rows share one session, so a refused row expects the type of the row before it: "L 7"
  // follows binary and stays binary, the empty argument follows "a n" and stays ASCII.
  const Case kCases[] = {
      {"I", "200 TYPE is now 8-bit binary", TransferType::kBinary},
      {"a", "200 TYPE is now ASCII", TransferType::kAscii},
      {"L 8", "200 TYPE is now 8-bit binary", TransferType::kBinary},
      {"E", "501 Syntax error in parameters or arguments.", TransferType::kBinary},
      {"L 7", "501 Syntax error in parameters or arguments.", TransferType::kBinary},
      {"a n", "200 TYPE is now ASCII", TransferType::kAscii},
      {"", "501 Syntax error in parameters or arguments.", TransferType::kAscii},
      {"i", "200 TYPE is now 8-bit binary", TransferType::kBinary},
  };
  LoginWith("");
  for (const Case& c : kCases) {
    EXPECT_EQ(Ask(client, "TYPE " + c.argument), c.reply + "\r\n") << c.argument;
    EXPECT_EQ(Slot().transferType, c.type) << c.argument;
  }
}

TEST_F(RunFtpCommandTest, PrintsTheCurrentDirectory) {
  ts.dir.MakeDirectory("ftproot/pub/docs");
  LoginWith("");
  EXPECT_EQ(Ask(client, "PWD"), "257 \"/\"\r\n");
  EXPECT_EQ(Ask(client, "CWD pub/docs"), "250 Okay. Current directory is /pub/docs/\r\n");
  EXPECT_EQ(Ask(client, "XPWD"), "257 \"/pub/docs/\"\r\n");
}

TEST_F(RunFtpCommandTest, RenamesWithRnfrAndRnto) {
  ts.dir.Write("ftproot/a.txt", "a");
  ts.dir.Write("ftproot/taken.txt", "t");
  LoginWith("n");
  EXPECT_EQ(Ask(client, "RNTO b.txt"), "503 Bad sequence of commands.\r\n");
  EXPECT_EQ(Ask(client, "RNFR a.txt"), "350 Requested file action pending further information.\r\n");
  EXPECT_EQ(Ask(client, "NOOP"), "200 Acknowledged NOOP.\r\n");  // does not cancel the RNFR
  EXPECT_EQ(Ask(client, "RNTO b.txt"), "250 Okay.\r\n");
  EXPECT_TRUE(Logged("] FTP socket #1: Renamed \"ftproot\\a.txt\" as \"ftproot\\b.txt\""));
  EXPECT_EQ(ts.dir.Read("ftproot/b.txt"), "a");
  // A finished rename keeps its source: a.txt is tried again, is gone by now, and so the answer is
  // 550 with code 53 and not the 503 of a missing RNFR.
  EXPECT_EQ(Ask(client, "RNTO c.txt"), "550 Requested action not taken. (Unknown problem code 53)\r\n");
  EXPECT_EQ(Ask(client, "RNFR b.txt"), "350 Requested file action pending further information.\r\n");
  EXPECT_EQ(Ask(client, "RNTO taken.txt"), "550 Requested action not taken. (File already exists)\r\n");
  EXPECT_EQ(ts.dir.Read("ftproot/taken.txt"), "t");
}

TEST_F(RunFtpCommandTest, RenamePathLeftByThePreviousSessionIsForgotten) {
  ts.dir.Write("ftproot/a.txt", "a");
  LoginWith("n");
  Ask(client, "RNFR a.txt");
  Ask(client, "QUIT");
  ts.PassUntil([&] { return Slot().state == FtpState::kNew; }, 2);
  // The one slot is used again, so a source path left in it would let this client's RNTO rename
  // a.txt without having named it.
  TestClient next;
  Connect(next);
  Ask(next, "USER bob");
  Ask(next, "PASS secret");
  EXPECT_EQ(Ask(next, "RNTO b.txt"), "503 Bad sequence of commands.\r\n");
  EXPECT_TRUE(Exists("ftproot/a.txt"));
}

TEST_F(RunFtpCommandTest, DeletesWithWildcards) {
  ts.dir.Write("ftproot/pub/one.txt", "1");
  ts.dir.Write("ftproot/pub/two.txt", "2");
  ts.dir.Write("ftproot/pub/keep.doc", "k");
  LoginWith("d");
  EXPECT_EQ(Ask(client, "DELE missing.txt"), "550 Requested action not taken. (Unknown problem code 53)\r\n");
  Ask(client, "CWD pub");
  EXPECT_EQ(Ask(client, "DELE *.txt"), "250 Okay.\r\n");
  EXPECT_TRUE(Logged("] FTP socket #1: DELE *.txt"));
  EXPECT_FALSE(Exists("ftproot/pub/one.txt"));
  EXPECT_FALSE(Exists("ftproot/pub/two.txt"));
  EXPECT_TRUE(Exists("ftproot/pub/keep.doc"));
  EXPECT_EQ(Ask(client, "DELE /pub/keep.doc"), "250 Okay.\r\n");
  // An absolute argument is logged with backslashes, though the client sent slashes.
  EXPECT_TRUE(Logged("] FTP socket #1: DELE \\pub\\keep.doc"));
}

TEST_F(RunFtpCommandTest, MakesAndRemovesDirectories) {
  ts.dir.MakeDirectory("ftproot/PUB");
  ts.dir.Write("ftproot/full/file.txt", "f");
  LoginWith("wd");
  Ask(client, "CWD PUB");
  // Empties the log so that the first two lines belong to the MKD alone.
  ts.console.lines.clear();
  EXPECT_EQ(Ask(client, "MKD new"), "257 \"/PUB/new\" : The directory was successfully created.\r\n");
  ASSERT_GE(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "Using: ftproot\\PUB\\new");
  EXPECT_EQ(LogLines()[1], "[01-01-2026 10:00:45] FTP socket #1: MKD \\PUB\\new");
  EXPECT_TRUE(Exists("ftproot/PUB/new"));
  // This fails because new already exists; a missing parent gives "Path not found" instead. RMD
  // splits the same way: full still holds a file, gone isn't there.
  EXPECT_EQ(Ask(client, "XMKD new"), "550 Unable to create directory (Path/File access error)\r\n");
  EXPECT_EQ(Ask(client, "MKD /none/new"), "550 Unable to create directory (Path not found)\r\n");
  EXPECT_EQ(Ask(client, "RMD /full"), "550 Unable to create directory (Path/File access error)\r\n");
  EXPECT_EQ(Ask(client, "RMD gone"), "550 Unable to create directory (Path not found)\r\n");
  ts.console.lines.clear();
  EXPECT_EQ(Ask(client, "XRMD new"), "250 The directory was successfully removed.\r\n");
  ASSERT_GE(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "Using: ftproot\\PUB\\new");
  EXPECT_EQ(LogLines()[1], "[01-01-2026 10:00:45] FTP socket #1: XRMD \\PUB\\new");
  EXPECT_FALSE(Exists("ftproot/PUB/new"));
}

// What a hostile client tries: parent components in every spelling, drive
// letters and host paths inside the argument, control bytes between dots.
// Nothing outside the account's root is touched, and CWD never leaves it.
TEST_F(RunFtpCommandTest, PathsFromClientsStayBelowTheRoot) {
  // Bait outside the root: outside and the second secret.txt lie beside ftproot, where a single
  // step up would reach them.
  ts.dir.Write("outside/secret.txt", "s");
  ts.dir.Write("secret.txt", "s");
  ts.dir.Write("ftproot/inside.txt", "i");
  const std::string host = ts.dir.path();  // an absolute host path
  LoginWith("rwdn");
  // host starts with a slash, which substr(1) drops for the spellings that bring their own
  // separator. With a host of /tmp/t the eighth entry is C:\tmp/t\outside\secret.txt.
  const std::string kTargets[] = {
      "../outside/secret.txt", "..\\outside\\secret.txt", "....//outside/secret.txt", "/../outside/secret.txt",
      "\\..\\secret.txt", ".../secret.txt", "C:" + host + "/outside/secret.txt",
      "C:\\" + host.substr(1) + "\\outside\\secret.txt", "/C:" + host + "/outside/secret.txt",
      "\\\\" + host.substr(1) + "\\secret.txt", host + "/secret.txt", "a\\\x01.\x01.\x01.\x01\\secret.txt",
      "x\\.\x01.\\secret.txt", "../outside/*.*", "..\\..\\outside\\*.*",
  };
  for (const std::string& target : kTargets) {
    Ask(client, "DELE " + target);
    // RNFR answers 350 even when nothing of that name lies below the root, so an escape would only
    // show in what the RNTO after it moves.
    EXPECT_EQ(Ask(client, "RNFR " + target).substr(0, 4), "350 ") << target;
    Ask(client, "RNTO /moved.txt");
    Ask(client, "RNFR inside.txt");
    Ask(client, "RNTO " + target);
    // The suffix keeps the new name apart from the bait file, so an MKD that got out would not
    // fail on an existing name but leave a directory to be found below.
    Ask(client, "MKD " + target + "_dir");
    Ask(client, "CWD " + target + "/..");
    EXPECT_EQ(Slot().currentDir.find(".."), std::string::npos) << target;
    Ask(client, "CWD /");
  }
  EXPECT_TRUE(Exists("outside/secret.txt"));
  EXPECT_TRUE(Exists("secret.txt"));
  int outsideEntries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ts.dir.path() + "/outside")) {
    ++outsideEntries;
  }
  // Only secret.txt may be there; a file moved in or a _dir made there would raise the count.
  EXPECT_EQ(outsideEntries, 1);
  // Whatever the attempts made, they made it below the root.
  for (const auto& entry : std::filesystem::directory_iterator(ts.dir.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "outside" || name == "secret.txt" || name == "ftproot" || name == "MESSAGE.FTP") << name;
  }
  EXPECT_EQ(Ask(client, "CWD ../../.."), "250 Okay. Current directory is //\r\n");
  EXPECT_EQ(Ask(client, "CWD /"), "250 Okay. Current directory is /\r\n");
}

// The commands refuse a path whose part below the root climbs out of it,
// even when the argument reaches them without the clean-up.
TEST_F(RunFtpCommandTest, CommandsRefuseParentComponentsThatSkipTheCleanUp) {
  ts.dir.Write("secret.txt", "s");
  ts.dir.MakeDirectory("outside");
  LoginWith("rwdn");
  struct Case {
    std::string verb, argument, reply;
  };
  // RNTO comes right after a refused RNFR and still gets "Path not found", not 503: the path is
  // judged before the sequence.
  const Case kCases[] = {
      {"DELE", "\\..\\secret.txt", "550 Requested action not taken. (Path not found)"},
      {"RNFR", "/../secret.txt", "550 Requested action not taken. (Path not found)"},
      {"RNTO", "..\\moved.txt", "550 Requested action not taken. (Path not found)"},
      {"MKD", "\\..\\made", "550 Unable to create directory (Path not found)"},
      {"RMD", "\\..\\outside", "550 Unable to create directory (Path not found)"},
      {"CWD", "\\..\\outside", "550 /../outside/: No such file or directory."},
      // The commands that build a transfer path refuse before any data
      // connection is looked at.
      {"SIZE", "\\..\\secret.txt", "550 /../secret.txt: File not found."},
      {"RETR", "/../secret.txt", "550 /../secret.txt: File not found."},
      {"STOR", "\\..\\planted.txt", "553 /../planted.txt: Requested action not taken. File name not allowed."},
      {"APPE", "..\\planted.txt", "553 ../planted.txt: Requested action not taken. File name not allowed."},
      {"LIST", "\\..\\", "550 /../: File not found."},
  };
  for (const Case& c : kCases) {
    // Built by hand with the raw argument in both argument fields, so the clean-up that a line
    // from the client goes through has no part in it.
    FtpCommand command{c.verb + " " + c.argument, c.verb, c.argument, c.argument};
    RunFtpCommand(ts.server, 0, command);
    std::string reply;
    // Ask would send a line of its own, so the reply is gathered here pass by pass until it is
    // complete.
    ts.PassUntil([&] {
      reply += client.ReadAvailable();
      return IsCompleteReply(reply);
    });
    EXPECT_EQ(reply, c.reply + "\r\n") << c.verb;
  }
  // A refused CWD leaves the session at its root, and a refused RNFR leaves no source for a later
  // RNTO.
  EXPECT_EQ(Slot().currentDir, "\\");
  EXPECT_EQ(Slot().renameFrom, "");
  EXPECT_TRUE(Exists("secret.txt"));
  EXPECT_TRUE(Exists("outside"));
  EXPECT_FALSE(Exists("made"));
  EXPECT_FALSE(Exists("planted.txt"));
}

}  // namespace
}  // namespace tarnwick::testing
