#include "host/transfer_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TempDirectory;

constexpr double kLater = 2 * TransferFile::kRecheckSeconds;

class TransferFileTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& relative) const { return dir.path() + "/" + relative; }

  TempDirectory dir;
  DosFiles files{{{'C', dir.path()}}};
  TransferFile file;
};

// Between rechecks the file is the one opened; once the recheck time has
// passed, the next open sees the path as any open would.
TEST_F(TransferFileTest, ChangesToThePathShowAtTheFirstOpenAfterTheRecheckTime) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
    FileErrorCode expected;
    std::int64_t length;
  };
  const Case cases[] = {
      {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, kFileNotFound, 0},
      {"renamed", [](const std::string& path) { std::filesystem::rename(path, path + ".old"); }, kFileNotFound, 0},
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << std::string(2000, 'y'); }, kFileOk,
       3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("big.bin", std::string(1000, 'x'));
    ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0), kFileOk);
    EXPECT_EQ(file.Length(), 1000);
    c.change(Host("big.bin"));
    std::string bytes;
    ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0 + TransferFile::kRecheckSeconds / 2), kFileOk);
    EXPECT_EQ(file.Read(999, 2, bytes), kFileOk);
    EXPECT_EQ(bytes, "xx");  // still the file that was opened
    EXPECT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0 + kLater), c.expected);
    EXPECT_EQ(file.Length(), c.length);
    file.Close();
    std::filesystem::remove(Host("big.bin.old"));
  }
}

TEST_F(TransferFileTest, AnotherPathOrModeOpensAtOnce) {
  dir.Write("a.txt", "first");
  dir.Write("b.txt", "second!");
  ASSERT_EQ(file.Open(files, "C:\\A.TXT", OpenMode::kRead, 1.0), kFileOk);
  ASSERT_EQ(file.Open(files, "C:\\B.TXT", OpenMode::kRead, 1.0), kFileOk);
  std::string bytes;
  ASSERT_EQ(file.Read(1, 100, bytes), kFileOk);
  EXPECT_EQ(bytes, "second!");
  // Appending to it follows the end; reading it again sees what was written.
  ASSERT_EQ(file.Open(files, "C:\\B.TXT", OpenMode::kAppend, 1.0), kFileOk);
  ASSERT_EQ(file.Write("+more"), kFileOk);
  EXPECT_EQ(file.Length(), 12);
  ASSERT_EQ(file.Write("!"), kFileOk);
  EXPECT_EQ(file.Length(), 13);
  ASSERT_EQ(file.Open(files, "C:\\B.TXT", OpenMode::kRead, 1.0), kFileOk);
  EXPECT_EQ(file.Length(), 13);
  ASSERT_EQ(file.Read(8, 100, bytes), kFileOk);
  EXPECT_EQ(bytes, "+more!");
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Open(files, "C:\\MISSING.TXT", OpenMode::kRead, 1.0), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace tarnwick
