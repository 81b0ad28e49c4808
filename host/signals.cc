#include "host/signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace tarnwick {
namespace {

volatile sig_atomic_t gStopRequested = 0;

// What a fatal signal needs to give the terminal back. Written only
// outside signal handlers, while `gTerminalSaved` is 0.
volatile sig_atomic_t gTerminalSaved = 0;
int gTerminalDescriptor = -1;
termios gTerminalModes{};
char gRestoreBytes[256];
std::size_t gRestoreLength = 0;

void OnStopSignal(int) { gStopRequested = 1; }

volatile sig_atomic_t gContinues = 0;
void OnContinue(int) { gContinues = gContinues + 1; }

void OnFatalSignal(int number) {
  // Only async-signal-safe calls: write(2), tcsetattr, signal, raise.
  if (gTerminalSaved) {
    gTerminalSaved = 0;
    if (gRestoreLength > 0) {
      ssize_t ignored = write(gTerminalDescriptor, gRestoreBytes, gRestoreLength);
      (void)ignored;
    }
    tcsetattr(gTerminalDescriptor, TCSANOW, &gTerminalModes);
  }
  signal(number, SIG_DFL);
  raise(number);
}

void Handle(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  // No SA_RESTART: a stop signal interrupts the idle wait, so the loop
  // sees it at once.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) Handle(number, OnStopSignal, 0);
  IgnoreBrokenPipes();
  Handle(SIGCONT, OnContinue, SA_RESTART);
  // A write past the file size limit then fails like one on a full disk (a
  // log write is told once, an upload gets its reply) instead of ending the
  // server.
  Handle(SIGXFSZ, SIG_IGN, 0);
  // Every signal whose default ends the program; SIGQUIT comes from the
  // keyboard (Ctrl-\).
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU}) {
    Handle(number, OnFatalSignal, SA_RESETHAND);
  }
}

void IgnoreBrokenPipes() { Handle(SIGPIPE, SIG_IGN, 0); }

bool StopRequested() { return gStopRequested != 0; }
void RequestStop() { gStopRequested = 1; }
void ClearStopRequest() { gStopRequested = 0; }
unsigned ContinueCount() { return static_cast<unsigned>(gContinues); }

void SaveTerminalForRestore(int descriptor, std::string_view bytes) {
  gTerminalSaved = 0;
  if (tcgetattr(descriptor, &gTerminalModes) != 0) return;
  gTerminalDescriptor = descriptor;
  gRestoreLength = bytes.size() < sizeof gRestoreBytes ? bytes.size() : sizeof gRestoreBytes;
  std::memcpy(gRestoreBytes, bytes.data(), gRestoreLength);
  gTerminalSaved = 1;
}

void SetTerminalRestoreBytes(std::string_view bytes) {
  if (!gTerminalSaved) return;
  gTerminalSaved = 0;  // a signal now sees no half-written bytes
  gRestoreLength = bytes.size() < sizeof gRestoreBytes ? bytes.size() : sizeof gRestoreBytes;
  std::memcpy(gRestoreBytes, bytes.data(), gRestoreLength);
  gTerminalSaved = 1;
}

void RestoreSavedTerminalModes() {
  if (gTerminalSaved) tcsetattr(gTerminalDescriptor, TCSANOW, &gTerminalModes);
}

void ForgetTerminalRestore() { gTerminalSaved = 0; }

}  // namespace tarnwick
