// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/program_runner.h"
namespace tarnwick {
ProgramResult HostProgramRunner::Run(const std::string&, const std::vector<std::string>&, double) { return {}; }
std::string FindListingProgram() { return {}; }
}  // namespace tarnwick
