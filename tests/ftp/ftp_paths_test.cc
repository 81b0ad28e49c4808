/*
 * Checks how an FTP argument turns into a path below the user's root, how CWD moves the current
 * directory, and that looking for a directory leaves no file behind. Path building is tested
 * directly on a slot with no server; the other tests use the session fixture, and those for CWD
 * log in and read the outcome from the replies or the slot. The current directory is kept with
 * backslashes and a trailing one, such as \sub\, and shown to the client as /sub/.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ftp/change_directory.h"
#include "ftp/ftp_paths.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

TEST(ResolveFtpPathTest, BuildsThePathBelowTheRootAndRefusesParentComponents) {
  struct Case {
    std::string currentDir, argument, normalised, belowRoot;
    bool refused;
  };
  const Case kCases[] = {
      {"\\", "a.txt", "a.txt", "\\a.txt", false},
      {"\\PUB\\", "a.txt", "a.txt", "\\PUB\\a.txt", false},
      {"\\PUB\\", "/x/y/", "\\x\\y", "\\x\\y", false},
      {"\\PUB\\", "\\", "", "\\PUB\\", false},
      {"\\PUB\\", "", "", "\\PUB\\", false},
      {"\\PUB\\", "*.txt", "*.txt", "\\PUB\\*.txt", false},
      // A drive letter inside the argument is only a name below the root.
      {"\\PUB\\", "C:/x", "C:\\x", "\\PUB\\C:\\x", false},
      {"\\", "\\C:\\x", "\\C:\\x", "\\C:\\x", false},
      {"\\", "a..b", "a..b", "\\a..b", false},
      {"\\", "..\\x", "..\\x", "\\..\\x", true},
      {"\\", "/a/../b", "\\a\\..\\b", "\\a\\..\\b", true},
      {"\\", "..", "..", "\\..", true},
  };
  FtpSlot slot;
  slot.rootDir = "C:\\FTP";
  for (const Case& c : kCases) {
    slot.currentDir = c.currentDir;
    FtpPath path = ResolveFtpPath(slot, c.argument);
    EXPECT_EQ(path.normalised, c.normalised) << c.argument;
    EXPECT_EQ(path.belowRoot, c.belowRoot) << c.argument;
    EXPECT_EQ(path.full, "C:\\FTP" + c.belowRoot) << c.argument;
    EXPECT_EQ(path.refused, c.refused) << c.argument;
  }
}

using ChangeDirectoryTest = FtpSessionTest;

TEST_F(ChangeDirectoryTest, BuildsTheTargetByTheRules) {
  struct Case {
    std::string currentDir, line, reply, currentAfter;
  };
  const Case kCases[] = {
      {"\\", "CWD sub", "250 Okay. Current directory is /sub/", "\\sub\\"},
      {"\\", "CWD /sub/deep", "250 Okay. Current directory is /sub/deep/", "\\sub\\deep\\"},
      {"\\sub\\", "CWD deep", "250 Okay. Current directory is /sub/deep/", "\\sub\\deep\\"},
      {"\\sub\\deep\\", "CWD ..", "250 Okay. Current directory is /sub/", "\\sub\\"},
      {"\\sub\\", "CWD ..", "250 Okay. Current directory is /", "\\"},
      {"\\", "CWD ..", "250 Okay. Current directory is /", "\\"},
      {"\\sub\\", "CWD ../sub", "250 Okay. Current directory is /sub/", "\\sub\\"},
      {"\\sub\\", "CWD ../", "250 Okay. Current directory is /", "\\"},
      {"\\sub\\", "CWD", "250 Okay. Current directory is /sub/", "\\sub\\"},
      {"\\sub\\", "CWD \\sub\\deep\\", "250 Okay. Current directory is /sub/deep/", "\\sub\\deep\\"},
      {"\\sub\\", "CWD nosuch", "550 /sub/nosuch/: No such file or directory.", "\\sub\\"},
      {"\\", "CWD C:\\", "550 /C:/: No such file or directory.", "\\"},
      {"\\", "CWD /C:/", "550 /C:/: No such file or directory.", "\\"},
      {"\\", "CWD \\\\sub", "250 Okay. Current directory is /sub/", "\\sub\\"},
            // ".." removed leaves "//": two slashes, still the root directory.
      {"\\", "CWD ../../..", "250 Okay. Current directory is //", "\\\\"},
      {"\\", "CWD empty", "250 Okay. Current directory is /empty/", "\\empty\\"},
  };
  ts.dir.MakeDirectory("ftproot/sub/deep");
  ts.dir.MakeDirectory("ftproot/empty");
  AddUser("bob", "secret", "");
  TestClient client;
  Login(client);
  for (const Case& c : kCases) {
    // Set directly, so that a case does not depend on where the one before it ended.
    Slot().currentDir = c.currentDir;
    EXPECT_EQ(Ask(client, c.line), c.reply + "\r\n") << c.currentDir << " " << c.line;
    EXPECT_EQ(Slot().currentDir, c.currentAfter) << c.currentDir << " " << c.line;
  }
  // No test file was left anywhere, and the empty directory is still empty.
  EXPECT_TRUE(std::filesystem::is_empty(ts.dir.path() + "/ftproot/empty"));
  EXPECT_TRUE(std::filesystem::is_empty(ts.dir.path() + "/ftproot/sub/deep"));
}

// On a tree the server may read but not write, a directory that holds only
// subdirectories is still found.
TEST_F(ChangeDirectoryTest, FindsADirectoryOnAReadOnlyTree) {
  ts.dir.MakeDirectory("ftproot/only/inner");
  std::string only = ts.dir.path() + "/ftproot/only";
  // The immutable flag blocks new entries even for root, which permission bits would not. Setting
  // it needs privileges and file system support, hence the skip.
  if (std::system(("chattr +i '" + only + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  AddUser("bob", "secret", "");
  TestClient client;
  Login(client);
  std::string reply = Ask(client, "CWD only");
  // Cleared before the checks, as the temporary directory could not be removed with the flag on.
  // The reply is held in a variable until then.
  std::system(("chattr -i '" + only + "'").c_str());
  EXPECT_EQ(reply, "250 Okay. Current directory is /only/\r\n");
  EXPECT_EQ(Ask(client, "PWD"), "257 \"/only/\"\r\n");
}

TEST_F(ChangeDirectoryTest, DirectoryExistsLeavesNoFileBehind) {
  ts.dir.MakeDirectory("ftproot/empty");
  ts.dir.Write("ftproot/file.txt", "x");
  struct Case {
    std::string path;
    bool exists;
  };
  // Names match whatever their case, and a file is not a directory even with a backslash after it.
  const Case kCases[] = {
      {"ftproot\\empty\\", true}, {"ftproot\\", true},         {"ftproot\\EMPTY\\", true},
      {"ftproot\\nosuch\\", false}, {"ftproot\\file.txt\\", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(DirectoryExists(ts.server, c.path), c.exists) << c.path;
  EXPECT_TRUE(std::filesystem::is_empty(ts.dir.path() + "/ftproot/empty"));
  // The two entries are empty and file.txt; a third would be a leftover of the search.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ts.dir.path() + "/ftproot")) ++entries;
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace tarnwick::testing
