// How long the main loop may wait after a pass in which nothing moved.
#pragma once

namespace tarnwick {

// While the driver holds any connection, 50 ms: time-outs, drains and
// passive waits count in tenths of a second or more. With no connection at
// all nothing runs against a deadline but the clock on the status screen,
// which shows whole seconds, so the wait lasts until the clock's next whole
// second (at most a second): an idle server wakes once a second instead of
// twenty times. A connection, a key or a stop signal wakes it at once.
// A screen the console holds back (repaintDueMilliseconds, -1 for none)
// shortens the wait to when it is due, so a key's effect shows at once.
int IdleWaitMilliseconds(bool driverHoldsConnections, double secondsSinceMidnight, int repaintDueMilliseconds);

}  // namespace tarnwick
