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
    std::string_view bytes;
    ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0 + TransferFile::kRecheckSeconds / 2), kFileOk);
    EXPECT_EQ(file.Read(999, 2, bytes), kFileOk);
    EXPECT_EQ(bytes, "xx");  // still the file that was opened
    EXPECT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0 + kLater), c.expected);
    EXPECT_EQ(file.Length(), c.length);
    file.Close();
    std::filesystem::remove(Host("big.bin.old"));
  }
}

// A file large enough for a window: a recheck that finds the same file at
// the same length keeps the window; one replaced by another file of the
// same length, or shortened, shows the new file.
TEST_F(TransferFileTest, ARecheckKeepsTheWindowOnlyForTheSameFileAtTheSameLength) {
  const std::int64_t size = 2 * TransferFile::kWindowMinimumBytes;
  const std::string first(static_cast<std::size_t>(size), 'a');
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const std::string& other);
    bool sameWindow;
    char byte;
    std::int64_t length;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&, const std::string&) {}, true, 'a', size},
      {"replaced", [](const std::string& path, const std::string& other) { std::filesystem::rename(other, path); },
       false, 'b', size},
      {"shortened", [](const std::string& path, const std::string&) { std::filesystem::resize_file(path, 5000); },
       false, 'a', 5000},
  };
  FarMemory memory;
  files.SetWindowTable(memory);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("big.bin", first);
    dir.Write("other.bin", std::string(first.size(), 'b'));
    ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0), kFileOk);
    std::string_view before;
    ASSERT_EQ(file.Read(1, 10, before), kFileOk);
    FileWindowSpot spot;
    ASSERT_TRUE(memory.FindFileWindow(reinterpret_cast<const std::uint8_t*>(before.data()), 10, spot));
    c.change(Host("big.bin"), Host("other.bin"));
    ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 10.0 + kLater), kFileOk);
    EXPECT_EQ(file.Length(), c.length);
    std::string_view after;
    ASSERT_EQ(file.Read(1, 10, after), kFileOk);
    EXPECT_EQ(after, std::string(10, c.byte));
    FileWindowSpot spotAfter;
    ASSERT_TRUE(memory.FindFileWindow(reinterpret_cast<const std::uint8_t*>(after.data()), 10, spotAfter) ||
                !c.sameWindow);
    EXPECT_EQ(spotAfter.window == spot.window, c.sameWindow);
    file.Close();
    std::filesystem::remove(Host("other.bin"));
  }
}

TEST_F(TransferFileTest, AnotherPathOrModeOpensAtOnce) {
  dir.Write("a.txt", "first");
  dir.Write("b.txt", "second!");
  ASSERT_EQ(file.Open(files, "C:\\A.TXT", OpenMode::kRead, 1.0), kFileOk);
  ASSERT_EQ(file.Open(files, "C:\\B.TXT", OpenMode::kRead, 1.0), kFileOk);
  std::string_view bytes;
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

// Chunks read through the blocks read ahead are the file's bytes, across
// block edges and at the end; a chunk reaching past the block reads anew
// and sees what the file holds by then.
TEST_F(TransferFileTest, ChunksReadThroughTheReadAheadAreTheFilesBytes) {
  std::string content;
  for (std::size_t i = 0; i < 3 * TransferFile::kReadAheadBytes + 777; ++i) {
    content.push_back(static_cast<char>('a' + (i * 7 + i / 251) % 26));
  }
  dir.Write("big.bin", content);
  ASSERT_EQ(file.Open(files, "C:\\BIG.BIN", OpenMode::kRead, 1.0), kFileOk);
  for (std::int64_t chunk : {1450, 4096, 65536, 100000}) {
    std::string gathered;
    std::string_view bytes;
    for (std::int64_t position = 1;; position += static_cast<std::int64_t>(bytes.size())) {
      ASSERT_EQ(file.Read(position, chunk, bytes), kFileOk);
      if (bytes.empty()) break;
      gathered.append(bytes);
    }
    EXPECT_EQ(gathered, content) << chunk;
  }
  // Back to the start, then past the end of the block: the bytes appended
  // meanwhile are read.
  std::string_view bytes;
  ASSERT_EQ(file.Read(content.size() - 9, 4, bytes), kFileOk);
  EXPECT_EQ(bytes, content.substr(content.size() - 10, 4));
  std::ofstream(Host("big.bin"), std::ios::app) << "MORE";
  ASSERT_EQ(file.Read(content.size() - 1, 8, bytes), kFileOk);
  EXPECT_EQ(bytes, content.substr(content.size() - 2) + "MORE");
}

}  // namespace
}  // namespace tarnwick
