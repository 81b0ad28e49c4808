// The program's arguments: what they ask for, the command line the server
// reads its switches from, and the texts of --version and --help.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// What the arguments ask for. The requests other than kRun count only as
// whole arguments; the first one found wins.
enum class ProgramRequest { kRun, kHelp, kVersion, kHashPassword };
ProgramRequest FindProgramRequest(const std::vector<std::string>& arguments);
// The command line as the server reads it: the arguments joined by blanks,
// leading blanks skipped, the letters a to z in upper case.
std::string MakeCommandLine(const std::vector<std::string>& arguments);
// "TARNWICK v1.1 RC1 (built mm-dd-yyyy)": the first banner line, and what
// --version prints.
std::string ProductLine();
// What --help prints.
std::string UsageText();

}  // namespace tarnwick
