// The program runner: no shell, arguments as a list, output captured and
// bounded, the time limit; and where the listing program is looked for.
#include "host/program_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace tarnwick::testing {
namespace {

TEST(HostProgramRunner, PassesEachArgumentAsItIsWithoutAShell) {
  HostProgramRunner runner;
  ProgramResult result = runner.Run("/bin/echo", {"a b", "$(touch gotcha)", "; exit 7", "*"}, 10);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "a b $(touch gotcha) ; exit 7 *\n");
  EXPECT_FALSE(std::filesystem::exists("gotcha"));
}

TEST(HostProgramRunner, ReportsExitCodesAndCapturesStandardError) {
  HostProgramRunner runner;
  ProgramResult result = runner.Run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 10);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "out\nerr\n");
  ProgramResult missing = runner.Run("/nonexistent/dirlist", {}, 10);
  EXPECT_FALSE(missing.started);
}

TEST(HostProgramRunner, AProgramWhoseExitCannotBeSeenIsNoSuccess) {
  // With SIGCHLD ignored the kernel reaps the child itself, so no exit
  // status can be had: a program that failed must not pass for one that
  // succeeded.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  HostProgramRunner runner;
  ProgramResult result = runner.Run("/bin/sh", {"-c", "exit 3"}, 10);
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_TRUE(result.started);
  EXPECT_NE(result.exitCode, 0);
}

// Whether `pid` is a process that still runs (a zombie has ended; it only
// waits for its parent to collect it).
bool StillRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

TEST(HostProgramRunner, EndsAProgramAtTheTimeLimitWithWhatItStarted) {
  HostProgramRunner runner;
  // The background sleep keeps the output pipe open: the runner must not
  // wait for it either, and must end it with the program.
  ProgramResult result = runner.Run("/bin/sh", {"-c", "echo begun; sleep 30 & echo $!; exec sleep 30"}, 0.3);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  ASSERT_TRUE(result.output.starts_with("begun\n")) << result.output;
  const pid_t descendant = std::stoi(result.output.substr(6));
  bool ended = !StillRuns(descendant);
  for (int wait = 0; wait < 200 && !ended; ++wait) {  // the kill is delivered within 2 s
    usleep(10000);
    ended = !StillRuns(descendant);
  }
  if (!ended) kill(descendant, SIGKILL);
  EXPECT_TRUE(ended) << "the program's child " << descendant << " outlived the time limit";
}

TEST(HostProgramRunner, KeepsOnlyTheStartOfALongOutputAndNeverBlocksOnIt) {
  HostProgramRunner runner;
  ProgramResult result = runner.Run("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x"}, 10);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, std::string(4096, 'x'));
}

TEST(HostProgramRunner, AStartedProgramIsPolledWithoutWaitingAndEndedWhenDropped) {
  TempDirectory dir;
  std::string pids = dir.path() + "/pids";
  HostProgramRunner runner;
  {
    auto started = std::chrono::steady_clock::now();
    std::unique_ptr<RunningProgram> quick = runner.Start("/bin/sh", {"-c", "sleep 0.2; echo done"}, 10);
    ProgramResult result;
    EXPECT_FALSE(quick->Poll(result));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    while (!quick->Poll(result) && std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) usleep(5000);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "done\n");
  }
  // Dropped while it runs: it and what it started are ended.
  std::unique_ptr<RunningProgram> slow =
      runner.Start("/bin/sh", {"-c", "sleep 30 & echo $! > '" + pids + "'; echo $$ >> '" + pids + "'; wait"}, 10);
  ProgramResult result;
  std::vector<int> numbers;
  for (int i = 0; i < 200 && numbers.size() < 2; ++i) {
    usleep(10000);
    EXPECT_FALSE(slow->Poll(result));
    numbers.clear();
    std::ifstream file(pids);
    for (int number = 0; file >> number;) numbers.push_back(number);
  }
  ASSERT_EQ(numbers.size(), 2u);
  slow.reset();
  for (int pid : numbers) {
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pidText, name, state;
      gone = !(stat >> pidText >> name >> state) || state == "Z";
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << pid;
  }
}

TEST(FindListingProgram, BesideTheExecutableThenOnThePathNeverTheWorkingDirectory) {
  TempDirectory dir;
  for (const char* place : {"exe/dirlist", "bin/DIRLIST.EXE", "work/dirlist", "rel/dirlist"}) {
    dir.Write(place, "#!/bin/sh\n");
    chmod((dir.path() + "/" + place).c_str(), 0755);
  }
  dir.MakeDirectory("empty");
  ScopedWorkingDirectory cd(dir.path() + "/work");
  const std::string d = dir.path();
  struct Case {
    std::string exeDir;
    std::string path;
    std::string found;
  };
  const Case kCases[] = {
      {d + "/exe", d + "/bin", d + "/exe/dirlist"},
      {d + "/empty", d + "/bin", d + "/bin/DIRLIST.EXE"},
      {d + "/empty", ":.:" + d + "/work:" + d + "/bin", d + "/bin/DIRLIST.EXE"},  // working directory skipped
      {d + "/empty", "rel:work", ""},                                              // relative entries skipped
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FindListingProgram(c.exeDir, c.path, "."), c.found) << c.exeDir << " | " << c.path;
  }
}

TEST(FindListingProgram, FindsTheBuiltListingProgramBesideTheTests) {
  // The tests are built beside tarnwick and dirlist.
  EXPECT_EQ(FindListingProgram(), std::string(TARNWICK_BINARY_DIR) + "/dirlist");
}

}  // namespace
}  // namespace tarnwick::testing
