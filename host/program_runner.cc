#include "host/program_runner.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/unique_fd.h"

extern char** environ;

namespace tarnwick {
namespace {

// How much of the program's output is kept; the rest is read and dropped,
// so a talkative program can never block on a full pipe.
constexpr std::size_t kOutputLimit = 4096;
// How long Run sleeps between two looks at the program.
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

namespace {

class HostRunningProgram final : public RunningProgram {
 public:
  // A program that could not be started.
  HostRunningProgram() = default;
  HostRunningProgram(pid_t child, UniqueFd output, double deadline)
      : child_(child), output_(std::move(output)), deadline_(deadline) {
    result_.started = true;
  }
  ~HostRunningProgram() override {
    if (!ended_ && child_ > 0) End();
  }
  HostRunningProgram(const HostRunningProgram&) = delete;
  HostRunningProgram& operator=(const HostRunningProgram&) = delete;

  bool Poll(ProgramResult& result) override {
    if (!ended_) Step();
    if (!ended_) return false;
    result = result_;
    return true;
  }

 private:
  void Step() {
    if (child_ <= 0) {
      ended_ = true;
      return;
    }
    if (pipeOpen_) pipeOpen_ = ReadPipe(output_.get(), result_.output);
    int status = 0;
    pid_t ended = waitpid(child_, &status, WNOHANG);
    if (ended == child_) {
      if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
      Finish();
      return;
    }
    if (ended < 0 && errno != EINTR) {
      Finish();  // no exit status to report
      return;
    }
    if (MonotonicNow() >= deadline_) {
      End();
      result_.timedOut = true;
    }
  }

  // Ends the program and what it started, and reaps it.
  void End() {
    kill(-child_, SIGKILL);
    kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    Finish();
  }

  // What the program wrote before it ended; a descendant that still holds
  // the pipe open is not waited for.
  void Finish() {
    if (pipeOpen_) ReadPipe(output_.get(), result_.output);
    pipeOpen_ = false;
    output_.reset();
    ended_ = true;
  }

  pid_t child_ = -1;
  UniqueFd output_;
  double deadline_ = 0;
  bool pipeOpen_ = true;
  bool ended_ = false;
  ProgramResult result_;
};

}  // namespace

std::unique_ptr<RunningProgram> HostProgramRunner::Start(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         double timeLimitSeconds) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::make_unique<HostRunningProgram>();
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
  if (spawned != 0) return std::make_unique<HostRunningProgram>();
  const int output = readEnd.get();
  fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
  return std::make_unique<HostRunningProgram>(child, std::move(readEnd), MonotonicNow() + timeLimitSeconds);
}

ProgramResult ProgramRunner::Run(const std::string& program, const std::vector<std::string>& arguments,
                                 double timeLimitSeconds) {
  std::unique_ptr<RunningProgram> running = Start(program, arguments, timeLimitSeconds);
  ProgramResult result;
  while (!running->Poll(result)) {
    timespec pause{0, kPollMilliseconds * 1000000L};
    nanosleep(&pause, nullptr);
  }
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
