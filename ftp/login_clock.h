// The time an FTP session has to log in. The clock starts at the greeting
// and nothing the client sends restarts it, so a client that keeps its
// session busy (NOOP every few seconds) without logging in cannot hold a
// slot longer than timeoutlogin seconds.
#pragma once

namespace tarnwick {

struct Server;

// Starts the login clock of `slot`: loginDeadline = monotonic now +
// timeoutlogin seconds.
void StartLoginClock(Server& server, int slot);

// Whether the slot's session has not logged in and its time to log in is
// up: it is greeted and still logging in (a PASS waiting for its answer
// included), timeoutlogin is above 0 (0 or less means no limit), and the
// monotonic clock has reached the deadline.
bool LoginTimeIsUp(const Server& server, int slot);

}  // namespace tarnwick
