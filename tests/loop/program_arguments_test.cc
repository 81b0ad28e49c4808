// Which arguments the program knows: the switches wherever the command line
// finds them, and the named options as whole arguments; anything else is
// unknown, and the first request or unknown argument decides.
#include "loop/program_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(ProgramArgumentsTest, UnknownArgumentsAreFoundBeforeTheServerRuns) {
  struct Case {
    std::vector<std::string> arguments;
    ProgramRequest request;
    std::string unknown;
  };
  const Case kCases[] = {
      {{}, ProgramRequest::kRun, ""},
      {{"/FAST", "/log", "/Debug"}, ProgramRequest::kRun, ""},
      {{"/LOGFILE"}, ProgramRequest::kRun, ""},       // holds /LOG, as the command line reads it
      {{"/fast/log"}, ProgramRequest::kRun, ""},
      {{"-v"}, ProgramRequest::kUnknown, "-v"},
      {{"/FAST", "fast"}, ProgramRequest::kUnknown, "fast"},
      {{"/FAS"}, ProgramRequest::kUnknown, "/FAS"},
      {{""}, ProgramRequest::kUnknown, ""},           // an empty argument is no switch either
      {{"--HELP"}, ProgramRequest::kUnknown, "--HELP"},  // options are whole and exact
      {{"--version", "-v"}, ProgramRequest::kVersion, ""},
      {{"-v", "--version"}, ProgramRequest::kUnknown, "-v"},
      {{"/LOG", "-h", "x"}, ProgramRequest::kHelp, ""},
      {{"--hash-password", "extra"}, ProgramRequest::kHashPassword, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FindProgramRequest(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(FirstUnknownArgument(c.arguments), c.unknown) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace tarnwick
