// The program's arguments: what they ask for, the command line the server
// reads its switches from, and the texts of --version and --help.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// What the arguments ask for. The requests other than kRun count only as
// whole arguments; the first one found wins. An argument that is neither a
// request nor holds a switch (/FAST, /LOG, /DEBUG in any case, found as the
// command line finds them) is kUnknown.
enum class ProgramRequest { kRun, kHelp, kVersion, kHashPassword, kUnknown };
ProgramRequest FindProgramRequest(const std::vector<std::string>& arguments);
// The first argument that FindProgramRequest counts as unknown; empty when
// there is none.
std::string FirstUnknownArgument(const std::vector<std::string>& arguments);
// The command line as the server reads it: the arguments joined by blanks,
// leading blanks skipped, the letters a to z in upper case.
std::string MakeCommandLine(const std::vector<std::string>& arguments);
// "TARNWICK v1.1 RC1 (built mm-dd-yyyy)": the first banner line, and what
// --version prints.
std::string ProductLine();
// What --help prints.
std::string UsageText();

}  // namespace tarnwick
