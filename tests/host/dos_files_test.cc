/*
 * Exercises the DOS-style file services against a real directory tree on the host. Each test
 * starts from the small tree that SetUp writes, with drive C mapped to its root and drive E to its
 * Docs directory. A test then changes the tree through the services or directly on the host, and
 * compares the returned codes, names and bytes with what the host holds. Changes made on the host
 * matter most where the services remember directory names or file contents, since those must never
 * be served stale. Tests that need something the host may lack, such as a second file system, skip
 * themselves.
 */
#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempDirectory;

// The count includes the "." and ".." entries and the descriptor that opendir itself holds. These
// are the same at each call, so only the difference between two counts has a meaning. It is 0 if
// the directory cannot be opened.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
  }
  return count;
}

// Reads a whole file through the services; the content, or "#" + the code.
std::string ReadThrough(const DosFiles& files, std::string_view path) {
  DosFile file;
  FileErrorCode code = files.Open(path, OpenMode::kRead, file);
  // The '#' keeps a code apart from content, as none of the files read here begins with one: a
  // missing file gives "#53", an empty one would give "".
  if (code != kFileOk) return "#" + std::to_string(code);
  std::string bytes;
  code = file.ReadAll(bytes);
  return code == kFileOk ? bytes : "#" + std::to_string(code);
}

// The same through the search and open at once (OpenFoundFile).
std::string ReadFound(const DosFiles& files, std::string_view path) {
  DosFile file;
  bool found = false;
  // The found flag is not passed on: a path the search misses comes back as its code, just like a
  // failed open, so results of both helpers can be compared directly.
  FileErrorCode code = files.OpenFoundFile(path, file, found);
  if (code != kFileOk) return "#" + std::to_string(code);
  std::string bytes;
  code = file.ReadAll(bytes);
  return code == kFileOk ? bytes : "#" + std::to_string(code);
}

// The tree covers the kinds of name the services must resolve: one too long for DOS, one in
// capitals, one in lower case, a directory with a space and a directory literally called "C:".
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("Docs/Long File Name.txt", "long");
    dir.Write("Docs/README.TXT", "readme");
    dir.Write("Docs/lower.txt", "lower");
    dir.Write("Docs/Sub Dir/inner.txt", "inner");
    dir.Write("safe/C:/README.TXT", "inside");
  }
  // Gives the host path for steps that go around the services. The relative part must have the
  // exact case of the entry on a case-sensitive file system.
  std::string Host(std::string_view relative) const { return dir.path() + "/" + std::string(relative); }

  // Must stay declared before files, whose initializer calls dir.path(): members are constructed
  // in declaration order.
  TempDirectory dir;
  // E lies inside the tree of C, so one file can be reached through both drives and a ".." from E
  // can be seen to climb out of Docs.
  DosFiles files{{{'C', dir.path()}, {'E', dir.path() + "/Docs"}}};
};

// An alias drops the spaces, keeps six characters of the name and adds a number: "Long File
// Name.txt" becomes LONGFI~1.TXT and "Sub Dir" becomes SUBDIR~1. Existing names match in any case,
// and doubled or mixed separators count as one.
TEST_F(DosFilesTest, PathsResolveWithoutRegardToCaseSeparatorsOrAliases) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The failing rows tell the causes apart: 53 when only the last name is missing, 76 when a
  // directory on the way is missing or is a file, 75 when the path names a directory, and 64 for
  // an empty path, an embedded NUL or a 300-character name. The length 20 covers 18 characters of
  // path, the NUL and the x; without it the string would end at the NUL and name a valid file.
  const Case kCases[] = {
      {"C:\\Docs\\README.TXT", "readme"},
      {"c:/docs/readme.txt", "readme"},
      {"C:\\DOCS\\LOWER.TXT", "lower"},
      {"C:\\Docs\\LONGFI~1.TXT", "long"},
      {"C:\\docs\\longfi~1.txt", "long"},
      {"C:\\DOCS\\long file name.TXT", "long"},
      {"C:\\DOCS\\SUBDIR~1\\INNER.TXT", "inner"},
      {"C:\\docs\\sub dir\\inner.txt", "inner"},
      {"C:DOCS\\README.TXT", "readme"},
      {"C:\\\\DOCS//README.TXT", "readme"},
      {"e:\\readme.txt", "readme"},
      // A letter no variable names maps to the host's root.
      {"D:" + dir.path() + "/Docs/README.TXT", "readme"},
      // An absolute path without a drive is a host path.
      {dir.path() + "\\DOCS\\README.TXT", "readme"},
      // "C:" anywhere but at the very start is an ordinary name.
      {"C:\\safe\\C:\\README.TXT", "inside"},
      {"E:\\..\\safe\\c:\\readme.txt", "inside"},
      {"C:\\Docs\\MISSING.TXT", "#53"},
      {"C:\\NoDir\\README.TXT", "#76"},
      {"C:\\Docs\\README.TXT\\X", "#76"},
      {"C:\\Docs", "#75"},
      {"C:\\", "#75"},
      {"", "#64"},
      {std::string("C:\\Docs\\README.TXT\0x", 20), "#64"},
      {"C:\\" + std::string(300, 'A'), "#64"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ReadThrough(files, c.path), c.expected) << c.path;
}

TEST_F(DosFilesTest, RememberedDirectoriesFollowChanges) {
  // Names are kept only for a directory that has not changed for a while;
  // wait that long once so that the first read is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // These reads give the services the chance to remember the names in Docs, so the reads after the
  // changes would expose a stale list.
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\LONGFI~1.TXT"), "long");
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\readme.txt"), "readme");
  dir.Write("Docs/Long File Aaa.txt", "aaa");  // takes ~1 now
  dir.Write("Docs/Fresh.txt", "fresh");
  // Removed on the host, so the services are not told and have to notice it themselves.
  std::filesystem::remove(Host("Docs/README.TXT"));
  // An alias is not tied to a file for good: the newer "Long File Aaa.txt" now answers to ~1 and
  // the older file has moved to ~2.
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\LONGFI~1.TXT"), "aaa");
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\LONGFI~2.TXT"), "long");
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\FRESH.TXT"), "fresh");
  EXPECT_EQ(ReadThrough(files, "C:\\DOCS\\readme.txt"), "#53");
}

TEST_F(DosFilesTest, RelativePathsStartAtTheWorkingDirectory) {
  // Has to stay alive until the last read, since relative paths are resolved against the working
  // directory it sets.
  ScopedWorkingDirectory inside(dir.path() + "/Docs");
  DosFiles fromEnvironment;
  EXPECT_EQ(ReadThrough(fromEnvironment, "readme.txt"), "readme");
  EXPECT_EQ(ReadThrough(fromEnvironment, "SUB DIR\\INNER.TXT"), "inner");
  // "C:" follows other path parts here, so it is the directory of that name and not a change of
  // drive.
  EXPECT_EQ(ReadThrough(fromEnvironment, "..\\SAFE\\C:\\readme.txt"), "inside");
  EXPECT_EQ(ReadThrough(fromEnvironment, "C:README.TXT"), "#53");  // drive C is the host root here
}

TEST_F(DosFilesTest, DriveLettersComeFromTheEnvironment) {
  ASSERT_EQ(setenv("TARNWICK_DRIVE_Q", (dir.path() + "/Docs").c_str(), 1), 0);
  DosFiles fromEnvironment;
  // The variable is gone before the first read and Q still resolves, so the drive mapping is taken
  // when the object is constructed, not at each open.
  unsetenv("TARNWICK_DRIVE_Q");
  EXPECT_EQ(ReadThrough(fromEnvironment, "Q:\\README.TXT"), "readme");
  EXPECT_EQ(ReadThrough(fromEnvironment, "q:/sub dir/inner.txt"), "inner");
}

TEST_F(DosFilesTest, NewEntriesKeepTheNameAsWritten) {
  DosFile file;
  // Only the new last name is stored as typed; the directory before it is matched in any case, so
  // this lands in Docs.
  ASSERT_EQ(files.Open("C:\\docs\\NewFile.Txt", OpenMode::kWriteEmpty, file), kFileOk);
  file.Close();
  ASSERT_EQ(files.MakeDirectory("c:\\DOCS\\NewDir"), kFileOk);
  ASSERT_EQ(files.Open("C:\\docs\\newdir\\Inner.DAT", OpenMode::kAppend, file), kFileOk);
  file.Close();
  EXPECT_TRUE(dir.Exists("Docs/NewFile.Txt"));
  EXPECT_TRUE(dir.Exists("Docs/NewDir/Inner.DAT"));
  // Writing an existing name in another case reuses the entry.
  ASSERT_EQ(files.Open("C:\\DOCS\\NEWFILE.TXT", OpenMode::kWriteEmpty, file), kFileOk);
  file.Close();
  // On a case-sensitive host a second entry would show up here if the open had created a file
  // instead of matching NewFile.Txt.
  EXPECT_FALSE(dir.Exists("Docs/NEWFILE.TXT"));
  std::string hostPath;
  // An existing entry is given with its host name, a missing last name as typed. Both return
  // kFileOk, so success does not mean that the file exists.
  EXPECT_EQ(files.ResolvePath("C:\\docs\\longfi~1.txt", hostPath), kFileOk);
  EXPECT_EQ(hostPath, Host("Docs/Long File Name.txt"));
  EXPECT_EQ(files.ResolvePath("C:\\docs\\Brand New.txt", hostPath), kFileOk);
  EXPECT_EQ(hostPath, Host("Docs/Brand New.txt"));
}

TEST_F(DosFilesTest, OpenModes) {
  // One object and one data.bin serve the whole test, so the order of the steps matters: each
  // block works on the content the one before it left.
  DosFile file;
  // Reading never creates.
  EXPECT_EQ(files.Open("C:\\absent.txt", OpenMode::kRead, file), kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(dir.Exists("absent.txt"));

  // Unformatted read and write creates, and positions are 1-based.
  ASSERT_EQ(files.Open("C:\\data.bin", OpenMode::kReadWrite, file), kFileOk);
  EXPECT_EQ(file.Length(), 0);
  EXPECT_EQ(file.Write("0123456789"), kFileOk);
  EXPECT_EQ(file.BytesBefore(), 10);
  // Position 4 has three bytes before it. Reading three gives "345" and leaves six before; writing
  // "xy" then replaces "67", so a read of 100 finds only "89".
  EXPECT_EQ(file.Seek(4), kFileOk);
  EXPECT_EQ(file.BytesBefore(), 3);
  std::string bytes;
  EXPECT_EQ(file.Read(3, bytes), kFileOk);
  EXPECT_EQ(bytes, "345");
  EXPECT_EQ(file.BytesBefore(), 6);
  EXPECT_EQ(file.Write("xy"), kFileOk);
  EXPECT_EQ(file.Read(100, bytes), kFileOk);
  EXPECT_EQ(bytes, "89");  // short at the end
  EXPECT_EQ(file.Read(100, bytes), kFileOk);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(file.Seek(0), kBadRecordNumber);
  // ReadAll starts at the first byte whatever the position, which is at the end of the file at
  // this point.
  EXPECT_EQ(file.ReadAll(bytes), kFileOk);
  EXPECT_EQ(bytes, "012345xy89");
  file.Close();
  // After Close a write reports kBadFileNumber, while Length has no code to give and answers 0.
  EXPECT_EQ(file.Write("z"), kBadFileNumber);
  EXPECT_EQ(file.Length(), 0);

  // Appending writes at the end whatever the position.
  ASSERT_EQ(files.Open("C:\\DATA.BIN", OpenMode::kAppend, file), kFileOk);
  EXPECT_EQ(file.BytesBefore(), 10);
  EXPECT_EQ(file.Write("++"), kFileOk);
  EXPECT_EQ(file.BytesBefore(), 12);
  file.Close();
  EXPECT_EQ(dir.Read("data.bin"), "012345xy89++");

  // Writing from empty truncates; the mode is write-only.
  ASSERT_EQ(files.Open("c:\\data.bin", OpenMode::kWriteEmpty, file), kFileOk);
  EXPECT_EQ(file.Length(), 0);
  EXPECT_EQ(file.Write("new"), kFileOk);
  file.Close();
  EXPECT_EQ(dir.Read("data.bin"), "new");

  // A read-only open cannot write.
  ASSERT_EQ(files.Open("c:\\data.bin", OpenMode::kRead, file), kFileOk);
  EXPECT_NE(file.Write("x"), kFileOk);
  // Moving hands over the open file: the source must report itself closed, and the target still
  // knows the length of "new", which is 3.
  DosFile moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Length(), 3);
}

TEST_F(DosFilesTest, LengthsAndPositionsAre64Bit) {
  // 5 GiB is 5368709120, above the 4294967296 values of 32 bits, so a length or offset cut to 32
  // bits would come out as 1073741824. The braces make the shift itself 64 bits wide.
  const std::int64_t kFiveGiB = std::int64_t{5} << 30;
  dir.Write("big.bin", "");
  std::error_code error;
  std::filesystem::resize_file(Host("big.bin"), static_cast<std::uintmax_t>(kFiveGiB), error);
  if (error) GTEST_SKIP() << "cannot make a sparse 5 GiB file here: " << error.message();
  DosFile file;
  ASSERT_EQ(files.Open("C:\\BIG.BIN", OpenMode::kReadWrite, file), kFileOk);
  EXPECT_EQ(file.Length(), kFiveGiB);
  // Positions start at 1, so this is the last byte, not one past it. The write replaces that byte
  // and leaves the length alone, and the later read of two bytes gets just one.
  ASSERT_EQ(file.Seek(kFiveGiB), kFileOk);
  EXPECT_EQ(file.BytesBefore(), kFiveGiB - 1);
  EXPECT_EQ(file.Write("!"), kFileOk);
  ASSERT_EQ(file.Seek(kFiveGiB), kFileOk);
  std::string bytes;
  EXPECT_EQ(file.Read(2, bytes), kFileOk);
  EXPECT_EQ(bytes, "!");
  EXPECT_EQ(file.Length(), kFiveGiB);
}

TEST_F(DosFilesTest, ModificationTimeIsTheFilesInUtcSeconds) {
  // A time with a fraction: only the whole seconds count.
  const timespec times[2] = {{784111777, 900000000}, {784111777, 900000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("Docs/README.TXT").c_str(), times, 0), 0);
  DosFile file;
  std::int64_t seconds = -1;
  // Nothing has been opened yet, so there is no file to ask for a time.
  EXPECT_EQ(file.ModificationTime(seconds), kBadFileNumber);
  ASSERT_EQ(files.Open("C:\\Docs\\README.TXT", OpenMode::kRead, file), kFileOk);
  EXPECT_EQ(file.ModificationTime(seconds), kFileOk);
  // Rounding the .9 instead of cutting it would give 784111778.
  EXPECT_EQ(seconds, 784111777);
}

TEST_F(DosFilesTest, DirectoriesPipesAndDevicesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(Host("pipe.txt").c_str(), 0666), 0);
  // D is mapped to the host's root so that a character device can be named in DOS form.
  DosFiles root{{{'C', dir.path()}, {'D', "/"}}};
  const OpenMode kModes[] = {OpenMode::kRead, OpenMode::kAppend, OpenMode::kWriteEmpty, OpenMode::kReadWrite};
  for (OpenMode mode : kModes) {
    DosFile file;
    // A pipe with no writer would hang a blocking open for reading, one with
    // no reader a blocking open for writing.
    EXPECT_EQ(root.Open("C:\\PIPE.TXT", mode, file), kPathFileAccessError) << static_cast<int>(mode);
    EXPECT_EQ(root.Open("C:\\docs", mode, file), kPathFileAccessError) << static_cast<int>(mode);
    EXPECT_EQ(root.Open("D:\\dev\\null", mode, file), kPathFileAccessError) << static_cast<int>(mode);
    // A refused open must leave the object closed, so that later calls on it cannot reach the pipe
    // or device.
    EXPECT_FALSE(file.IsOpen());
  }
  // The loop also opened this directory with the modes that create or empty a file; it has to
  // survive them.
  EXPECT_TRUE(std::filesystem::is_directory(Host("Docs")));
}

TEST_F(DosFilesTest, FindFirstFileFollowsDosWildcards) {
  dir.Write("Find/.hidden.txt", "h");
  dir.Write("Find/zeta.txt", "z");
  dir.Write("Find/Alpha.TXT", "a");
  dir.Write("Find/ABC.DOC", "d");
  dir.Write("Find/NOEXT", "n");
  dir.Write("Find/a long name.doc", "l");
  dir.MakeDirectory("Find/dir.txt");
  dir.MakeDirectory("Find/Only Dirs/sub");
  dir.Write("Only Hidden/.profile", "p");
  // AAA.FIF sorts before ABC.DOC, so the "*.*" row would return the pipe if pipes were not
  // skipped.
  ASSERT_EQ(mkfifo(Host("Find/aaa.fif").c_str(), 0666), 0);
  struct Case {
    std::string_view pattern;
    std::string_view expected;
  };
  // A pattern is tried against both the alias and the host name: ALO*.* fits only ALONGN~1.DOC, "a
  // long*.doc" only "a long name.doc", and both return the alias. A path that ends in a separator
  // searches as if for "*.*", and a trailing dot as in "NOEXT." asks for a name without extension.
  const Case kCases[] = {
      {"C:\\FIND\\*.*", "ABC.DOC"},       // sorted by DOS name; pipes and directories skipped
      {"C:\\find\\*.txt", "Alpha.TXT"},   // shown as written
      {"C:\\find\\Z*.TXT", "zeta.txt"},
      {"C:\\find\\A?C.*", "ABC.DOC"},
      {"C:\\find\\ALO*.*", "ALONGN~1.DOC"},  // matched by its alias, returned as the alias
      {"C:\\find\\a long*.doc", "ALONGN~1.DOC"},  // matched by its host name
      {"C:\\find\\NOEXT.", "NOEXT"},
      {"C:\\find\\noext", "NOEXT"},
      {"C:\\find\\N*", "NOEXT"},
      {"C:\\find\\*.fif", ""},
      {"C:\\find\\dir.txt", ""},
      {"C:\\find\\.hidden.txt", ""},
      {"C:\\find\\*.hidden*", ""},
      {"C:\\find\\", "ABC.DOC"},
      {"C:\\find\\only dirs\\*.*", ""},
      {"C:\\only hidden\\*.*", ""},
      {"C:\\missing\\*.*", ""},
      {"", ""},
      {"C:\\find\\ABC.DOC", "ABC.DOC"},  // as it exists
      {"C:\\find\\abc.doc", "ABC.DOC"},
      {"C:\\find\\alongn~1.doc", "ALONGN~1.DOC"},
      {"C:\\find\\aaa.fif", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(files.FindFirstFile(c.pattern), c.expected) << c.pattern;
    // The search and the open at once: what the search finds and what the
    // open of the same pattern then gives (a wildcard pattern is found but
    // does not open).
    DosFile file, alone;
    // Starts as true so that on a miss the call itself has to clear it.
    bool found = true;
    FileErrorCode code = files.OpenFoundFile(c.pattern, file, found);
    EXPECT_EQ(found, !c.expected.empty()) << c.pattern;
    // A miss is kFileNotFound whatever its cause, even for the empty pattern, for which a plain
    // Open gives 64.
    FileErrorCode aloneCode = found ? files.Open(c.pattern, OpenMode::kRead, alone) : kFileNotFound;
    EXPECT_EQ(code, aloneCode) << c.pattern;
    std::string bytes, aloneBytes;
    if (code == kFileOk && aloneCode == kFileOk) {
      file.ReadAll(bytes);
      alone.ReadAll(aloneBytes);
      EXPECT_EQ(bytes, aloneBytes) << c.pattern;
      // Each file the patterns can open holds at least one byte, so two empty results would mean
      // that nothing was read, not that they agree.
      EXPECT_FALSE(bytes.empty()) << c.pattern;
    }
  }
}

TEST_F(DosFilesTest, ListDirectoryGivesFilesAndDirectoriesSortedByDosName) {
  dir.Write("List/zeta.txt", "zz");
  dir.Write("List/.hidden", "h");
  dir.Write("List/Big Document.txt", "12345");
  dir.MakeDirectory("List/SUB");
  dir.MakeDirectory("List/another dir");
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(files.ListDirectory("C:\\list\\*.*", entries), kFileOk);
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.dosName);
  // Names that do not fit the DOS form appear as aliases, while zeta.txt fits and keeps its lower
  // case. The hidden entry is left out, but unlike in FindFirstFile directories are listed.
  EXPECT_EQ(names, (std::vector<std::string>{"ANOTHE~1", "BIGDOC~1.TXT", "SUB", "zeta.txt"}));
  // Stops the test on a wrong count, as the lines below index up to entries[3].
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[0].isDirectory);
  EXPECT_EQ(entries[0].hostName, "another dir");
  EXPECT_EQ(entries[1].size, 5);
  EXPECT_FALSE(entries[1].isDirectory);
  EXPECT_GE(entries[3].year, 2000);
  EXPECT_GE(entries[3].month, 1);

  // The vector still holds the four earlier entries, so a size of 1 also shows that a listing
  // replaces its content and does not append.
  ASSERT_EQ(files.ListDirectory("C:\\list\\S*", entries), kFileOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dosName, "SUB");
  EXPECT_EQ(files.ListDirectory("C:\\nolist\\*.*", entries), kPathNotFound);
  // A failed listing empties the vector too, so a caller that overlooks the code does not see the
  // previous directory.
  EXPECT_TRUE(entries.empty());
}

TEST_F(DosFilesTest, DescribeEntryGivesOneFileOrDirectoryWithItsUtcTime) {
  dir.Write("Desc/Big Document.txt", "12345");
  dir.Write("Desc/.hidden", "h");
  dir.MakeDirectory("Desc/sub");
  // 2001-09-09 01:46:40 UTC.
  timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimes((dir.path() + "/Desc/Big Document.txt").c_str(), times);
  DirectoryEntry entry;
  ASSERT_EQ(files.DescribeEntry("C:\\desc\\BIGDOC~1.TXT", entry), kFileOk);
  EXPECT_EQ(entry.hostName, "Big Document.txt");
  EXPECT_EQ(entry.size, 5);
  EXPECT_FALSE(entry.isDirectory);
  // The form is year, month, day, hour, minute and second in 14 digits. Formatting in local time
  // would give another text on a host whose zone is not UTC.
  EXPECT_EQ(entry.utcModified, "20010909014640");
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(files.ListDirectory("C:\\desc\\B*.*", entries), kFileOk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].utcModified, "20010909014640");
  // A separator at the end is accepted and still names the directory itself.
  ASSERT_EQ(files.DescribeEntry("C:\\desc\\sub\\", entry), kFileOk);
  EXPECT_TRUE(entry.isDirectory);
  EXPECT_EQ(entry.utcModified.size(), 14u);
  // A hidden file gets the same answer as a missing one, so its existence does not show.
  EXPECT_EQ(files.DescribeEntry("C:\\desc\\.hidden", entry), kFileNotFound);
  EXPECT_EQ(files.DescribeEntry("C:\\desc\\missing", entry), kFileNotFound);
  EXPECT_EQ(files.DescribeEntry("C:\\nodir\\x", entry), kPathNotFound);
}

TEST_F(DosFilesTest, SetLengthCutsOrExtendsAnOpenFile) {
  dir.Write("cut.bin", "0123456789");
  DosFile file;
  ASSERT_EQ(files.Open("C:\\cut.bin", OpenMode::kReadWrite, file), kFileOk);
  EXPECT_EQ(file.SetLength(4), kFileOk);
  EXPECT_EQ(file.Length(), 4);
  // A negative length is refused and changes nothing: the file still has its four bytes for the
  // next step.
  EXPECT_EQ(file.SetLength(-1), kBadRecordNumber);
  // Growing from 4 to 6 fills with zero bytes; the "45" that the cut removed must not come back.
  EXPECT_EQ(file.SetLength(6), kFileOk);
  file.Close();
  EXPECT_EQ(ReadThrough(files, "C:\\cut.bin"), std::string("0123\0\0", 6));
  EXPECT_EQ(file.SetLength(1), kBadFileNumber);
}

TEST_F(DosFilesTest, DeleteFilesWithWildcards) {
  dir.Write("Del/a.txt", "a");
  dir.Write("Del/B.TXT", "b");
  dir.Write("Del/keep.doc", "k");
  dir.Write("Del/.secret.txt", "s");
  dir.Write("Del/Readme.txt", "1");
  // Differs from the entry above only in case, so a case-insensitive match could take either one.
  // The exact spelling has to win when README.TXT is deleted.
  dir.Write("Del/README.TXT", "2");
  dir.MakeDirectory("Del/dir.txt");
  // A plain name deletes only the entry it resolves to.
  EXPECT_EQ(files.DeleteFiles("C:\\del\\README.TXT"), kFileOk);
  EXPECT_FALSE(dir.Exists("Del/README.TXT"));
  EXPECT_TRUE(dir.Exists("Del/Readme.txt"));
  // Takes files of any case, but neither hidden entries nor directories, even when their names fit
  // the pattern.
  EXPECT_EQ(files.DeleteFiles("C:\\del\\*.txt"), kFileOk);
  EXPECT_FALSE(dir.Exists("Del/a.txt"));
  EXPECT_FALSE(dir.Exists("Del/B.TXT"));
  EXPECT_FALSE(dir.Exists("Del/Readme.txt"));
  EXPECT_TRUE(dir.Exists("Del/keep.doc"));
  EXPECT_TRUE(dir.Exists("Del/.secret.txt"));
  EXPECT_TRUE(dir.Exists("Del/dir.txt"));
  // A pattern that deletes nothing is an error, so repeating a successful delete fails.
  EXPECT_EQ(files.DeleteFiles("C:\\del\\*.txt"), kFileNotFound);
  EXPECT_EQ(files.DeleteFiles("C:\\del\\gone.doc"), kFileNotFound);
  EXPECT_EQ(files.DeleteFiles("C:\\del\\.secret.txt"), kFileNotFound);
  EXPECT_EQ(files.DeleteFiles("C:\\del\\dir.txt"), kFileNotFound);
  // A missing directory is kFileNotFound here as well, where ListDirectory and Rename give
  // kPathNotFound.
  EXPECT_EQ(files.DeleteFiles("C:\\nodel\\*.*"), kFileNotFound);
  EXPECT_EQ(files.DeleteFiles("C:\\nodel\\x.txt"), kFileNotFound);
}

TEST_F(DosFilesTest, DeleteOfAnImmutableFileIsAnAccessError) {
  dir.Write("ro/locked.txt", "x");
  // Taking away write permission on the file would not do, because unlinking depends on the
  // directory and root ignores the mode. The immutable attribute stops root too.
  std::string command = "chattr +i '" + Host("ro/locked.txt") + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "chattr +i does not work on this file system";
  FileErrorCode code = files.DeleteFiles("C:\\RO\\LOCKED.TXT");
  // Cleared before the checks, since the temporary directory could not be removed while the file
  // is immutable.
  std::system(("chattr -i '" + Host("ro/locked.txt") + "'").c_str());
  EXPECT_EQ(code, kPathFileAccessError);
  EXPECT_TRUE(dir.Exists("ro/locked.txt"));
}

TEST_F(DosFilesTest, RenameCodes) {
  dir.Write("Ren/old.txt", "old");
  dir.Write("Ren/taken.txt", "taken");
  dir.MakeDirectory("Ren/Folder");
  EXPECT_EQ(files.Rename("C:\\ren\\missing.txt", "C:\\ren\\new.txt"), kFileNotFound);
  // The host's rename would silently replace an existing file, so the services must look for the
  // target first, in any case. The content of taken.txt shows that it was left alone.
  EXPECT_EQ(files.Rename("C:\\ren\\old.txt", "C:\\ren\\TAKEN.TXT"), kFileAlreadyExists);
  EXPECT_EQ(dir.Read("Ren/taken.txt"), "taken");
  EXPECT_EQ(files.Rename("C:\\ren\\old.txt", "C:\\ren\\folder"), kFileAlreadyExists);
  // A missing directory on either side is kPathNotFound; kFileNotFound is for a missing source
  // name in an existing directory.
  EXPECT_EQ(files.Rename("C:\\noren\\old.txt", "C:\\ren\\new.txt"), kPathNotFound);
  EXPECT_EQ(files.Rename("C:\\ren\\old.txt", "C:\\noren\\new.txt"), kPathNotFound);
  EXPECT_EQ(files.Rename("C:\\ren\\OLD.TXT", "c:\\ren\\folder\\Moved.Txt"), kFileOk);
  EXPECT_EQ(dir.Read("Ren/Folder/Moved.Txt"), "old");
  // A change of case only renames the entry itself.
  EXPECT_EQ(files.Rename("C:\\ren\\folder\\moved.txt", "C:\\ren\\folder\\MOVED.TXT"), kFileOk);
  // The new name matched the very entry being renamed, which must not count as an existing target.
  EXPECT_TRUE(dir.Exists("Ren/Folder/MOVED.TXT"));
  EXPECT_FALSE(dir.Exists("Ren/Folder/Moved.Txt"));
  EXPECT_EQ(files.Rename("C:\\ren\\folder", "C:\\ren\\Renamed Folder"), kFileOk);
  EXPECT_EQ(dir.Read("Ren/Renamed Folder/MOVED.TXT"), "old");
}

TEST_F(DosFilesTest, RenameAcrossFileSystemsIs74) {
  struct stat here, there;
  if (stat("/dev/shm", &there) != 0) GTEST_SKIP() << "no /dev/shm for a second file system";
  ASSERT_EQ(stat(dir.path().c_str(), &here), 0);
  // The host refuses a rename only between different file systems, so two directories on one
  // device would never produce the code.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as " << dir.path();
  // A writable array, because mkdtemp replaces the X characters in place with the name it made.
  char other[] = "/dev/shm/tarnwick-other-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  dir.Write("cross.txt", "x");
  DosFiles twoDrives{{{'C', dir.path()}, {'D', other}}};
  FileErrorCode code = twoDrives.Rename("C:\\CROSS.TXT", "D:\\CROSS.TXT");
  // Cleaned up before the expectations, with the code already saved.
  std::filesystem::remove_all(other);
  EXPECT_EQ(code, kRenameAcrossDisks);
  // The source is still there: a rename across drives fails as a whole and does not fall back to
  // moving the content.
  EXPECT_TRUE(dir.Exists("cross.txt"));
}

TEST_F(DosFilesTest, MakeAndRemoveDirectoryCodes) {
  EXPECT_EQ(files.MakeDirectory("C:\\DOCS"), kPathFileAccessError);  // exists (in another case)
  EXPECT_EQ(files.MakeDirectory("C:\\docs\\readme.txt"), kPathFileAccessError);
  EXPECT_EQ(files.MakeDirectory("C:\\noparent\\new"), kPathNotFound);
  EXPECT_EQ(files.MakeDirectory("C:\\docs\\Made"), kFileOk);
  EXPECT_TRUE(files.DirectoryExists("C:\\DOCS\\MADE\\"));
  EXPECT_TRUE(files.DirectoryExists("c:\\docs\\subdir~1"));
  EXPECT_FALSE(files.DirectoryExists("C:\\docs\\readme.txt"));
  EXPECT_FALSE(files.DirectoryExists("C:\\nothing\\"));
  // Only a directory with content gives the access error; a missing name and a plain file both
  // count as a path not found.
  EXPECT_EQ(files.RemoveDirectory("C:\\docs\\sub dir"), kPathFileAccessError);  // not empty
  EXPECT_EQ(files.RemoveDirectory("C:\\docs\\nothing"), kPathNotFound);
  EXPECT_EQ(files.RemoveDirectory("C:\\docs\\readme.txt"), kPathNotFound);
  EXPECT_EQ(files.RemoveDirectory("C:\\DOCS\\MADE"), kFileOk);
  EXPECT_FALSE(dir.Exists("Docs/Made"));
}

TEST_F(DosFilesTest, ReplaceFileLeavesNoPartialFile) {
  dir.Write("dirlist.tmp", "old listing");
  EXPECT_EQ(files.ReplaceFile("C:\\DIRLIST.TMP", "new listing"), kFileOk);
  EXPECT_EQ(dir.Read("dirlist.tmp"), "new listing");
  EXPECT_FALSE(dir.Exists("DIRLIST.TMP"));
  EXPECT_EQ(files.ReplaceFile("C:\\nodir\\out.tmp", "x"), kPathNotFound);
  // This target lies in the root, so a temporary left beside it by the refused call would raise
  // the count below to 4.
  EXPECT_EQ(files.ReplaceFile("C:\\docs", "x"), kPathFileAccessError);
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, 3u);  // Docs, safe, dirlist.tmp: no temporary left over
}

// A small file settled since its last change is kept whole after its first
// read, and its next opens read the kept content while the file is
// unchanged. The wall clock is moved on, so the files just written count as
// settled; every change below gives the file a new inode or length, which
// no timestamp granularity can hide.
TEST_F(DosFilesTest, AKeptSmallFileReadsAsTheFileDoesAndFollowsItsChanges) {
  const std::int64_t later = static_cast<std::int64_t>(::time(nullptr)) + 60;
  // Captured by value, so these services see one fixed time, a minute ahead of the file times.
  files.SetWallClock([later] { return later; });
  const timespec stamp[2] = {{784111777, 0}, {784111777, 0}};
  // An old time that is easy to tell from the time of writing: the second round must give it as
  // well, so the kept copy has to carry the file's time along with its bytes.
  ASSERT_EQ(utimensat(AT_FDCWD, Host("Docs/README.TXT").c_str(), stamp, 0), 0);
  for (int open = 0; open < 2; ++open) {  // read from the file, then kept
    DosFile file;
    ASSERT_EQ(files.Open("C:\\docs\\readme.txt", OpenMode::kRead, file), kFileOk) << open;
    std::int64_t seconds = 0;
    EXPECT_EQ(file.ModificationTime(seconds), kFileOk);
    EXPECT_EQ(seconds, 784111777);
    EXPECT_EQ(file.Length(), 6);
    std::string bytes;
    // In "readme" position 3 is the "a": two bytes give "ad" with four before the position, and
    // the next read gets the remaining "me". Both rounds must behave alike.
    ASSERT_EQ(file.Seek(3), kFileOk);
    EXPECT_EQ(file.Read(2, bytes), kFileOk);
    EXPECT_EQ(bytes, "ad");
    EXPECT_EQ(file.BytesBefore(), 4);
    EXPECT_EQ(file.Read(100, bytes), kFileOk);
    EXPECT_EQ(bytes, "me");
    EXPECT_EQ(file.Read(100, bytes), kFileOk);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(file.ReadAll(bytes), kFileOk);
    EXPECT_EQ(bytes, "readme");
    EXPECT_EQ(file.ModificationTime(seconds), kFileOk);
    EXPECT_EQ(seconds, 784111777);
    EXPECT_EQ(file.Length(), 6);
    EXPECT_NE(file.Write("x"), kFileOk);
    EXPECT_NE(file.SetLength(1), kFileOk);
    // Opened while the first object is still open and through another spelling, yet both must be
    // recognized as the same file.
    DosFile again;
    ASSERT_EQ(files.Open("C:\\DOCS\\README.TXT", OpenMode::kRead, again), kFileOk);
    EXPECT_TRUE(again.SameFileAs(file));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // A closed object must not go on answering from kept content.
    EXPECT_EQ(file.Read(1, bytes), kBadFileNumber);
  }
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\lower.txt"), "lower");  // found by the walk, then kept
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\lower.txt"), "lower");
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "readme");  // found as written
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "readme");

  // Replaced by another file of the same length; grown; shortened; deleted;
  // written through the services themselves.
  dir.Write("Docs/other", "README");
  // "README" is as long as "readme", so the length cannot reveal the swap; the new inode can.
  ASSERT_EQ(std::rename(Host("Docs/other").c_str(), Host("Docs/README.TXT").c_str()), 0);
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\readme.txt"), "README");
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "README");
  dir.Write("Docs/README.TXT", "readme, longer");
  // The search goes first this time, after the plain open did above, so each way of opening meets
  // a change that the other has not yet noticed.
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "readme, longer");
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\readme.txt"), "readme, longer");
  dir.Write("Docs/README.TXT", "r");
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\readme.txt"), "r");
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "r");
  DosFile writer;
  ASSERT_EQ(files.Open("C:\\docs\\lower.txt", OpenMode::kAppend, writer), kFileOk);
  ASSERT_EQ(writer.Write("!"), kFileOk);
  writer.Close();
  // Appending makes the file one byte longer, so the five bytes kept for "lower" no longer count.
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\lower.txt"), "lower!");
  ASSERT_EQ(std::remove(Host("Docs/README.TXT").c_str()), 0);
  EXPECT_EQ(ReadThrough(files, "C:\\docs\\readme.txt"), "#53");
  EXPECT_EQ(ReadFound(files, "C:\\Docs\\README.TXT"), "#53");
}

// A file changed a moment ago is read from the file every time: a second
// change within the same tick of the file system's clock, to the same
// length, would leave its times as they were.
TEST_F(DosFilesTest, AFileChangedJustNowIsReadAnewEveryTime) {
  // Each text is six bytes, like the original "readme", so the length never gives a change away.
  // The wall clock is not moved on here, which keeps the file too recently changed to be kept.
  for (const char* content : {"first.", "again.", "third."}) {
    dir.Write("Docs/README.TXT", content);
    EXPECT_EQ(ReadThrough(files, "C:\\docs\\readme.txt"), content);
  }
}

TEST_F(DosFilesTest, NoOperationLeavesADescriptorOpen) {
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0666), 0);
  const std::int64_t later = static_cast<std::int64_t>(::time(nullptr)) + 60;
  files.SetWallClock([later] { return later; });  // the small files are kept
  // Counted after the setup, so the rounds below have to end with exactly as many descriptors as
  // they began with.
  int before = OpenDescriptorCount();
  // The first round reads the small file from disk and later ones can use the kept copy, so both
  // ways are covered. Return codes are ignored because several calls are meant to fail, and a
  // failure must release what it opened too.
  for (int round = 0; round < 3; ++round) {
    DosFile file;
    files.Open("C:\\pipe", OpenMode::kRead, file);
    files.Open("C:\\docs", OpenMode::kReadWrite, file);
    files.Open("C:\\docs\\readme.txt", OpenMode::kRead, file);
    files.Open("C:\\docs\\readme.txt", OpenMode::kRead, file);  // closes the first
    file.Close();
    files.FindFirstFile("C:\\docs\\*.*");
    std::vector<DirectoryEntry> entries;
    files.ListDirectory("C:\\docs\\*.*", entries);
    files.DeleteFiles("C:\\docs\\*.none");
    files.ReplaceFile("C:\\nodir\\x", "x");
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
}  // namespace tarnwick
