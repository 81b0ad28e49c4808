// Runs an external program without a shell (its arguments as a list, so no
// client text can become a command) and ends it at a time limit. Its output
// (standard output and error) is captured. A program is started and then
// asked on later passes whether it has ended, so nobody waits for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

struct ProgramResult {
  bool started = false;   // false when the program could not be run
  bool timedOut = false;  // ended after the time limit
  int exitCode = -1;      // exit status, -1 when it did not exit normally
  std::string output;     // what it printed, at most a few kilobytes
};

// One started program. Dropping it before it has ended ends it, together
// with the processes it started.
class RunningProgram {
 public:
  virtual ~RunningProgram() = default;
  // Never waits: false while the program runs; true once it has ended, or
  // was ended at its time limit (with what it started), `result` filled.
  virtual bool Poll(ProgramResult& result) = 0;
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Starts `program`; a program that could not be run is ended at once
  // (its first Poll reports started false).
  virtual std::unique_ptr<RunningProgram> Start(const std::string& program, const std::vector<std::string>& arguments,
                                                double timeLimitSeconds) = 0;
  // Start, then waits until it has ended.
  ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments, double timeLimitSeconds);
};

class HostProgramRunner final : public ProgramRunner {
 public:
  std::unique_ptr<RunningProgram> Start(const std::string& program, const std::vector<std::string>& arguments,
                                        double timeLimitSeconds) override;
};

// The listing program: dirlist or DIRLIST.EXE beside the running executable,
// then on PATH, never in the working directory. Empty when not found.
std::string FindListingProgram();
// The same search with its inputs given: the executable's directory, the
// search path (PATH's form) and the working directory.
std::string FindListingProgram(const std::string& executableDirectory, const std::string& searchPath,
                               const std::string& workingDirectory);

}  // namespace tarnwick
