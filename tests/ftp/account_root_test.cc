// An account's root directory is never removed or renamed through the
// account itself, however the command names it.
#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

class AccountRootTest : public FtpSessionTest {
 protected:
  void SetUp() override {
    AddUser("bob", "secret", "rwdn");
    Login(client);
  }
  TestClient client;
};

// The root is left empty, so a removal that reached the file system would
// succeed.
TEST_F(AccountRootTest, RemovingOrRenamingTheRootIsRefused) {
  const std::string kRemoveRefused = "550 Unable to create directory (Path/File access error)\r\n";
  const std::string kRenameRefused = "550 Requested action not taken. (Path/File access error)\r\n";
  struct Case {
    std::string line, reply;
  };
  const Case kCases[] = {
      {"RMD /", kRemoveRefused},    {"RMD \\", kRemoveRefused},   {"RMD //", kRemoveRefused},
      {"RMD ..", kRemoveRefused},   {"RMD", kRemoveRefused},      {"RMD /./", kRemoveRefused},
      {"XRMD /", kRemoveRefused},   {"XRMD \\", kRemoveRefused},  {"XRMD //", kRemoveRefused},
      {"XRMD ..", kRemoveRefused},  {"XRMD", kRemoveRefused},
      {"RNFR /", kRenameRefused},   {"RNFR \\", kRenameRefused},  {"RNFR //", kRenameRefused},
      {"RNFR ..", kRenameRefused},  {"RNFR", kRenameRefused},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Ask(client, c.line), c.reply) << c.line;
    ASSERT_TRUE(ts.dir.Exists("ftproot")) << c.line;
    // A refused RNFR leaves nothing for an RNTO to rename.
    if (c.line.starts_with("RNFR")) {
      EXPECT_EQ(Ask(client, "RNTO moved"), "503 Bad sequence of commands.\r\n") << c.line;
    }
  }
}

TEST_F(AccountRootTest, DirectoriesBelowTheRootAreStillRemovedAndRenamed) {
  ts.dir.MakeDirectory("ftproot/sub");
  ts.dir.MakeDirectory("ftproot/old");
  EXPECT_EQ(Ask(client, "RMD /sub/"), "250 The directory was successfully removed.\r\n");
  EXPECT_FALSE(ts.dir.Exists("ftproot/sub"));
  EXPECT_EQ(Ask(client, "RNFR old"), "350 Requested file action pending further information.\r\n");
  EXPECT_EQ(Ask(client, "RNTO new"), "250 Okay.\r\n");
  EXPECT_TRUE(ts.dir.Exists("ftproot/new"));
}

}  // namespace
}  // namespace tarnwick::testing
