#include "loop/polling_loop.h"

#include "core/log.h"
#include "core/server.h"
#include "core/status_screen.h"
#include "ftp/serve_ftp_slot.h"
#include "host/signals.h"
#include "host/tcp_driver.h"
#include "http/serve_http_slot.h"
#include "loop/idle_wait.h"
#include "loop/slot_range.h"
#include "net/conversion_error.h"

namespace tarnwick {
namespace {

constexpr const char* kDescriptorLimitMessage =
    "Accept: descriptor limit reached; new connections wait until sockets close.";

}  // namespace

bool RunOnePass(Server& server) {
  // The slot steps set workPending when they leave work that needs no
  // network event (a complete command line or request still waiting).
  server.workPending = false;
  for (int i = 0; i <= LastSlotIndex(server.config.lastHttpSlot); ++i) {
    try {
      ServeHttpSlot(server, i);
    } catch (const ConversionError&) {
      // The operation is abandoned; the slot goes on at the next pass.
    }
  }
  for (int i = 0; i <= LastSlotIndex(server.config.lastFtpSlot); ++i) {
    try {
      ServeFtpSlot(server, i);
    } catch (const ConversionError&) {
    }
  }
  DrawStatusScreen(server);
  int key = server.console.ReadKey();
  if (key == kNoKey) return true;
  server.workPending = true;  // a key came: look again at once
  if (key == kKeyEscape) return false;
  if (key == kKeyTab) server.statusView = server.statusView == kViewHttp ? kViewFtp : kViewHttp;
  return true;
}

void RunPollingLoop(Server& server, EmulatedTcpDriver& driver) {
  while (!StopRequested()) {
    if (!RunOnePass(server)) return;
    // A pass in which nothing moved would be repeated unchanged: wait for
    // a socket or a key instead of spinning, but only so long that the
    // clock on the screen and the time-outs still move on.
    bool moved = driver.TakeActivity();
    if (driver.TakeDescriptorLimitReached()) LogMessage(server, kDescriptorLimitMessage);
    if (!moved && !server.workPending && !StopRequested()) {
      bool connected = driver.HoldsConnections();
      // Files kept open for the next chunk of a transfer are let go once
      // nobody has used them for a while, and at once when nobody is
      // connected.
      server.files.CloseIdleFiles(connected ? 1 : 0);
      driver.WaitForActivity(IdleWaitMilliseconds(connected, server.clock.SecondsSinceMidnight(),
                                                  server.console.RepaintDueMilliseconds()),
                             server.console.KeyDescriptor());
    }
  }
}

}  // namespace tarnwick
