#include "host/program_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/unique_fd.h"

extern char** environ;

namespace tarnwick {
namespace {

// How much of the program's output is kept; the rest is read and dropped,
// so a talkative program can never block on a full pipe.
constexpr std::size_t kOutputLimit = 4096;
constexpr int kPollMilliseconds = 20;

double MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Reads what the pipe holds now; false once it reached its end.
bool ReadPipe(int fd, std::string& output) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      std::size_t room = kOutputLimit - output.size();
      output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// dirlist or DIRLIST.EXE in `directory`, or empty.
std::string ListingProgramIn(const std::string& directory) {
  for (const char* name : {"dirlist", "DIRLIST.EXE"}) {
    std::string candidate = directory + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace

ProgramResult HostProgramRunner::Run(const std::string& program, const std::vector<std::string>& arguments,
                                     double timeLimitSeconds) {
  ProgramResult result;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);

  // No shell: the program and each argument are handed to the kernel as
  // they are, so no text in them can become a command. The program gets a
  // process group of its own, so that ending it ends what it started too.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copy of the write end: without ours, the pipe
  // ends once the child and what it started have closed theirs.
  writeEnd.reset();
  if (spawned != 0) return result;
  result.started = true;
  const int output = readEnd.get();
  fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);

  double deadline = MonotonicNow() + timeLimitSeconds;
  bool pipeOpen = true;
  bool exited = false;
  int status = 0;
  for (;;) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      exited = true;
      break;
    }
    if (ended < 0 && errno != EINTR) break;  // no exit status to report
    if (MonotonicNow() >= deadline) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      break;
    }
    if (pipeOpen) {
      pollfd ready{output, POLLIN, 0};
      poll(&ready, 1, kPollMilliseconds);
      pipeOpen = ReadPipe(output, result.output);
    } else {
      timespec pause{0, kPollMilliseconds * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  // What the program wrote before it ended; a descendant that still holds
  // the pipe open is not waited for.
  if (pipeOpen) ReadPipe(output, result.output);
  if (exited && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string FindListingProgram(const std::string& executableDirectory, const std::string& searchPath,
                               const std::string& workingDirectory) {
  if (!executableDirectory.empty()) {
    std::string found = ListingProgramIn(executableDirectory);
    if (!found.empty()) return found;
  }
  // The search path, without its relative entries (an empty entry or "."
  // means the working directory) and without the working directory itself,
  // where a client's upload could stand in for the program.
  std::string working = RealPath(workingDirectory);
  std::string_view rest = searchPath;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    if (!directory.empty() && directory.front() == '/' && RealPath(directory) != working) {
      std::string found = ListingProgramIn(directory);
      if (!found.empty()) return found;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

std::string FindListingProgram() {
  std::string self = RealPath("/proc/self/exe");
  std::string directory = self.empty() ? std::string() : self.substr(0, self.rfind('/'));
  const char* path = std::getenv("PATH");
  return FindListingProgram(directory, path == nullptr ? "" : path, ".");
}

}  // namespace tarnwick
