// Signals of the running server. SIGINT (Ctrl-C), SIGTERM and SIGHUP ask
// the polling loop to stop, which then runs the same shutdown as ESC;
// SIGPIPE is ignored (a peer that went away shows as a closed connection),
// and so is SIGXFSZ (a write past the file size limit fails as on a full
// disk); a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT,
// SIGTRAP, SIGSYS, SIGXCPU) first puts the terminal back as it was found,
// then takes its default action; SIGCONT is counted (ContinueCount).
//
// A signal handler can only reach process-wide state, so the stop request
// and the terminal restore data live here, in this one module.
#pragma once

#include <string_view>

namespace tarnwick {

void InstallSignalHandlers();
// SIGPIPE ignored for the process (InstallSignalHandlers does it too): a
// send to a peer that went away fails instead of ending the program. The
// driver asks for it, since a send from a file has no way to say so per
// call.
void IgnoreBrokenPipes();
// Whether a stop signal has arrived (or RequestStop was called).
bool StopRequested();
void RequestStop();
void ClearStopRequest();

// Remembers the current modes of terminal `descriptor` and `bytes` to write
// to it (leave the full-screen mode, show the cursor, plain colours), used
// when a fatal signal arrives. Call before changing the terminal's modes.
void SaveTerminalForRestore(int descriptor, std::string_view bytes);
// Replaces the bytes of the saved restore (the modes stay as saved).
void SetTerminalRestoreBytes(std::string_view bytes);
// How often the program has been continued after a stop (SIGCONT), so
// that the console can set its terminal modes again.
unsigned ContinueCount();

// Puts the terminal modes saved above back now (normal exit path).
void RestoreSavedTerminalModes();
// Forgets the saved terminal: the console has restored it itself.
void ForgetTerminalRestore();

}  // namespace tarnwick
