// Runs the built listing program on fixture directories and checks the
// listing file byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TempDirectory;

// Result of one run; a status of -1 lies outside the real exit codes 0 to 255.
struct ProgramRun {
  int status = -1;
  std::string output;  // what it printed on stdout
  std::string errors;
};

// Wraps text for the shell so that spaces, backslashes and wildcards reach the program unchanged.
// A quote inside closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs dirlist with drive C at `driveC`, in UTC so that the times are known.
ProgramRun RunDirlist(const TempDirectory& dir, const std::string& driveC, const std::string& arguments) {
  // The cd makes a relative OUTFILE land in dir. The arguments go in unquoted, so callers quote
  // each pattern themselves; otherwise the shell would expand * and eat the backslashes.
  std::string command = "cd " + Quoted(dir.path()) + " && TZ=UTC0 TARNWICK_DRIVE_C=" + Quoted(driveC) + " " +
                        Quoted(TARNWICK_BINARY_DIR "/dirlist") + " " + arguments + " >" +
                        Quoted(dir.path() + "/stdout.txt") + " 2>" + Quoted(dir.path() + "/stderr.txt");
  ProgramRun run;
  int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = dir.Read("stdout.txt");
  run.errors = dir.Read("stderr.txt");
  // Removed so that a test can count what the program itself left in the directory.
  std::remove((dir.path() + "/stdout.txt").c_str());
  std::remove((dir.path() + "/stderr.txt").c_str());
  return run;
}

// Sets a file's modification time to a UTC date and time.
void SetTime(const std::string& path, int year, int month, int day, int hour, int minute) {
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  struct timespec times[2];
  // timegm reads the fields as UTC, matching the TZ=UTC0 of the run; mktime would shift the listed
  // times by the local zone.
  times[0].tv_sec = times[1].tv_sec = timegm(&parts);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

const std::string kHeader = "<html><pre>\r\n";
const std::string kFooter = "</pre></html>\r\n";

std::string Header(const std::string& pattern) {
  return kHeader + " Directory of " + pattern + "\r\n" + "     Date     Time    Name        Size\r\n";
}

class DirlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tree.path() + "/root";
    tree.Write("root/README.TXT", std::string(512, 'r'));
    tree.Write("root/A Long File Name.html", "0123456789");
    tree.Write("root/lower.txt", "lo");
    tree.Write("root/MiXeD.HtM", "");
    tree.Write("root/.hidden", "secret");
    tree.Write("root/Sub Directory/inside.txt", "in");
    tree.MakeDirectory("root/DOCS");
    // Times are set after all the writes, because creating an entry updates its directory's
    // modification time; Sub Directory would otherwise lose its 08:00.
    SetTime(root + "/README.TXT", 2026, 1, 5, 12, 30);
    SetTime(root + "/A Long File Name.html", 2025, 12, 25, 9, 5);
    SetTime(root + "/lower.txt", 2024, 3, 4, 0, 0);
    SetTime(root + "/MiXeD.HtM", 2026, 10, 31, 23, 59);
    SetTime(root + "/Sub Directory", 2026, 7, 14, 8, 0);
    SetTime(root + "/DOCS", 2026, 2, 1, 17, 45);
  }
  // The listed tree and the working directory are separate, so the output files do not show up in
  // the listing.
  TempDirectory tree;
  TempDirectory work;
  std::string root;
};

TEST_F(DirlistTest, ColumnsAreExactlyAsTheServerReadsThem) {
  ProgramRun run = RunDirlist(work, root, "'C:\\*.*' DIRLIST.TMP /D");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");  // nothing printed on success
  EXPECT_EQ(run.errors, "");
  // Entries come in name order without regard to case, long names appear by their alias, and
  // .hidden is absent. ALONGF~1.HTM fills all 12 name columns, so its size 10 follows without a
  // gap.
  const std::string expected = Header("C:\\*.*") +
                               "     12-25-25 09:05    ALONGF~1.HTM10\r\n"
                               "     02-01-26 17:45    DOCS        [DIR]\r\n"
                               "     03-04-24 00:00    lower.txt   2\r\n"
                               "     10-31-26 23:59    MiXeD.HtM   0\r\n"
                               "     01-05-26 12:30    README.TXT  512\r\n"
                               "     07-14-26 08:00    SUBDIR~1    [DIR]\r\n" +
                               kFooter;
  EXPECT_EQ(work.Read("DIRLIST.TMP"), expected);

  // The fields the server takes, by column (1-based).
  std::string line = expected.substr(expected.find("README.TXT") - 23, 38);
  // The cut starts 23 characters before the name (5 blanks, 8 of date, 1 blank, 5 of time, 4
  // blanks) and takes 38: those 23, 12 of name and 3 for 512. substr counts from 0, so offset 35
  // is column 36.
  EXPECT_EQ(line.substr(5, 2), "01");
  EXPECT_EQ(line.substr(8, 2), "05");
  EXPECT_EQ(line.substr(14, 5), "12:30");
  EXPECT_EQ(line.substr(23, 12), "README.TXT  ");
  EXPECT_EQ(line.substr(35), "512");
}

TEST_F(DirlistTest, PatternsSelectEntriesAndSubdirectoriesResolveByAlias) {
  struct Case {
    std::string pattern;
    std::string lines;
  };
  // The header repeats the pattern as typed, while matching ignores case and takes either slash.
  // The last three match nothing, and -la is read as a pattern rather than an option.
  const Case kCases[] = {
      {"C:\\*.TXT", "     03-04-24 00:00    lower.txt   2\r\n     01-05-26 12:30    README.TXT  512\r\n"},
      {"c:/readme.txt", "     01-05-26 12:30    README.TXT  512\r\n"},
      {"C:\\D*", "     02-01-26 17:45    DOCS        [DIR]\r\n"},
      {"C:\\subdir~1\\*.*", ""},  // filled in below: the time of inside.txt varies
      {"C:\\*.EXE", ""},
      {"C:\\missing\\*.*", ""},
      {"-la", ""},
  };
  for (const Case& c : kCases) {
    if (c.pattern == "C:\\subdir~1\\*.*") continue;
    ProgramRun run = RunDirlist(work, root, "'" + c.pattern + "' out.tmp /D");
    EXPECT_EQ(run.status, 0) << c.pattern;
    EXPECT_EQ(run.output + run.errors, "") << c.pattern;  // nothing matched is no failure
    EXPECT_EQ(work.Read("out.tmp"), Header(c.pattern) + c.lines + kFooter) << c.pattern;
  }
  SetTime(root + "/Sub Directory/inside.txt", 2026, 6, 9, 10, 11);
  // Run without /D, so the two-argument form is covered as well.
  ProgramRun run = RunDirlist(work, root, "'C:\\subdir~1\\*.*' out.tmp");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.Read("out.tmp"),
            Header("C:\\subdir~1\\*.*") + "     06-09-26 10:11    inside.txt  2\r\n" + kFooter);
}

TEST_F(DirlistTest, ReplacesTheListingFileOfAnyCase) {
  work.Write("dirlist.tmp", "stale listing");
  ProgramRun run = RunDirlist(work, root, "'C:\\*.EXE' DIRLIST.TMP /D");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.Read("dirlist.tmp"), Header("C:\\*.EXE") + kFooter);
  // Both names may exist where the file system ignores case, but then they read the same file;
  // differing contents would mean a second listing beside the old one.
  EXPECT_FALSE(work.Exists("DIRLIST.TMP") && work.Exists("dirlist.tmp") &&
               work.Read("DIRLIST.TMP") != work.Read("dirlist.tmp"));
}

TEST_F(DirlistTest, UnusablePatternOrOutputFailsWithoutWritingAFile) {
  struct Case {
    std::string arguments;
    std::string outFile;  // relative to the working directory; must not appear
  };
  // In order: empty pattern, overlong pattern, missing output directory, no OUTFILE argument,
  // unknown option.
  const Case kCases[] = {
      {"'' out.tmp /D", "out.tmp"},
      {"'C:\\" + std::string(5000, 'x') + "' out.tmp /D", "out.tmp"},
      {"'C:\\*.*' nodir/out.tmp /D", "nodir/out.tmp"},
      {"'C:\\*.*'", "DIRLIST.TMP"},
      {"'C:\\*.*' out.tmp /X", "out.tmp"},
  };
  for (const Case& c : kCases) {
    ProgramRun run = RunDirlist(work, root, c.arguments);
    EXPECT_NE(run.status, 0) << c.arguments.substr(0, 40);
    EXPECT_FALSE(run.errors.empty()) << c.arguments.substr(0, 40);
    // The first newline must also be the last character. Empty output would pass here, since 0 - 1
    // in size_t equals npos, hence the separate check for emptiness.
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;  // one line
    EXPECT_FALSE(work.Exists(c.outFile)) << c.arguments.substr(0, 40);
  }
  // An output that is a directory is refused and left alone.
  work.MakeDirectory("taken");
  ProgramRun run = RunDirlist(work, root, "'C:\\*.*' taken");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(work.path() + "/taken"));
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    (void)entry;
    ++entries;
  }
  // The one entry is the directory taken itself; a file left by the cases above would be counted
  // too.
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace tarnwick
