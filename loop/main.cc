// The tarnwick program: builds the host objects and the server, runs
// start-up, the polling loop and shutdown.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/config_loader.h"
#include "core/server.h"
#include "loop/polling_loop.h"
#include "loop/program_arguments.h"
#include "loop/startup.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/machine.h"
#include "host/password_checker.h"
#include "host/password_hash.h"
#include "host/program_runner.h"
#include "host/signals.h"
#include "host/tcp_driver.h"
#include "net/conversion_error.h"
#include "net/socket_layer.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitUnknownArgument = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (FindProgramRequest(arguments)) {
    case ProgramRequest::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ProgramRequest::kVersion:
      std::puts(ProductLine().c_str());
      return 0;
    case ProgramRequest::kHashPassword:
      return RunHashPasswordCommand();
    case ProgramRequest::kUnknown:
      // Before any file is made or port opened: a mistyped option must not
      // start a server in whatever directory it was typed in.
      std::fprintf(stderr, "tarnwick: unknown argument \"%s\"\n\n%s", GlyphLine(FirstUnknownArgument(arguments)).c_str(),
                   UsageText().c_str());
      return kExitUnknownArgument;
    case ProgramRequest::kRun:
      break;
  }

  InstallSignalHandlers();
  const std::string commandLine = MakeCommandLine(arguments);
  std::unique_ptr<Console> console = OpenTerminalConsole(commandLine.find("/FAST") != std::string::npos);
  std::string failure;
  {
    SystemClock clock;
    DosFiles files;
    Machine machine;
    files.SetWindowTable(machine.memory());
    EmulatedTcpDriver driver(machine.memory());
    SocketLayer net(machine);
    HostProgramRunner runner;
    ThreadPasswordChecker passwords;
    Server server(ServerServices{clock, files, *console, net, runner, passwords});
    server.commandLine = commandLine;
    try {
      StartServer(server, driver, machine);
    } catch (const StartupError& error) {
      failure = error.what();
    } catch (const ConversionError& error) {
      failure = error.what();
    }
    if (failure.empty()) {
      RunPollingLoop(server, driver);
      ShutdownServer(server);
    }
    // Nothing waits for queued bytes or draining connections.
    driver.CloseAll();
  }
  console.reset();  // the terminal as it was found
  if (!failure.empty()) {
    std::fprintf(stderr, "tarnwick: %s\n", GlyphLine(failure).c_str());
    return kExitStartupFailed;
  }
  return kExitStopped;
}
