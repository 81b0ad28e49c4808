// Runs an external program without a shell (its arguments as a list, so no
// client text can become a command), waits for it at most a time limit, then
// ends it. Its output (standard output and error) is captured.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct ProgramResult {
  bool started = false;   // false when the program could not be run
  bool timedOut = false;  // ended after the time limit
  int exitCode = -1;      // exit status, -1 when it did not exit normally
  std::string output;     // what it printed, at most a few kilobytes
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  virtual ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
                            double timeLimitSeconds) = 0;
};

class HostProgramRunner final : public ProgramRunner {
 public:
  ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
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
