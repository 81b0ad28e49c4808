// The idle clock of an FTP session. Every activity (the greeting, received
// control text, a running transfer) restarts it. The stamps idleMinute and
// idleSecond keep the clock value and seconds of the last activity for the
// operator's view, but the time-out is decided on the monotonic clock, so a
// time-out of an hour or more, a deadline across midnight, a slow pass or a
// change of the wall clock all fall due at the right moment.
#pragma once

namespace tarnwick {

struct Server;

// Restarts the idle clock of `slot`: idleMinute = MinuteOfDay(timeoutftp),
// idleSecond = seconds field of the time of day, idleDeadline = monotonic
// now + timeoutftp minutes.
void RestartIdleClock(Server& server, int slot);
// The same with the monotonic clock already read (`monotonicNow`).
void RestartIdleClock(Server& server, int slot, double monotonicNow);

// Whether the slot's idle time is up: its clock is running (idleMinute is
// not -1, so it was started since the slot was cleared), timeoutftp is not
// negative (a negative value means no idle time-out), and the monotonic
// clock has reached the deadline. With timeoutftp 0 the deadline is the
// moment of the last activity, so the next pass after it drops the client,
// and so does a pass that has just received text.
bool IdleTimeIsUp(const Server& server, int slot);

}  // namespace tarnwick
