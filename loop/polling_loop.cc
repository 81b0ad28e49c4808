#include "loop/polling_loop.h"

#include <algorithm>
#include <cstddef>

#include "core/log.h"
#include "core/server.h"
#include "core/status_screen.h"
#include "ftp/serve_ftp_slot.h"
#include "host/signals.h"
#include "host/tcp_driver.h"
#include "http/serve_http_slot.h"
#include "loop/idle_wait.h"
#include "loop/slot_range.h"

namespace tarnwick {
namespace {

constexpr const char* kDescriptorLimitMessage =
    "Accept: descriptor limit reached; new connections wait until sockets close.";
// How long an idle wait lasts at most while a listing program runs, whose
// end no socket shows.
constexpr int kListingLookMilliseconds = 2;

bool ListingRuns(const Server& server) {
  for (int i = 0; i <= LastSlotIndex(server.config.lastFtpSlot); ++i) {
    if (server.ftpSlots[static_cast<std::size_t>(i)].state == FtpState::kRunningListing) return true;
  }
  return false;
}

}  // namespace

PassResult RunOnePass(Server& server) {
  // Each slot step catches what fails inside it and says whether it left
  // work that needs no network event (a complete command line or request
  // still waiting, the next chunk of a transfer).
  bool busy = false;
  for (int i = 0; i <= LastSlotIndex(server.config.lastHttpSlot); ++i) busy = ServeHttpSlot(server, i) || busy;
  for (int i = 0; i <= LastSlotIndex(server.config.lastFtpSlot); ++i) busy = ServeFtpSlot(server, i) || busy;
  DrawStatusScreen(server);
  int key = server.console.ReadKey();
  if (key == kNoKey) return busy ? PassResult::kBusy : PassResult::kIdle;
  if (key == kKeyEscape) return PassResult::kEscape;
  if (key == kKeyTab) server.statusView = server.statusView == kViewHttp ? kViewFtp : kViewHttp;
  return PassResult::kBusy;  // a key came: look again at once
}

void RunPollingLoop(Server& server, EmulatedTcpDriver& driver) {
  while (!StopRequested()) {
    PassResult pass = RunOnePass(server);
    if (pass == PassResult::kEscape) return;
    // A pass in which nothing moved would be repeated unchanged: wait for
    // a socket or a key instead of spinning, but only so long that the
    // clock on the screen and the time-outs still move on.
    bool moved = driver.TakeActivity();
    if (driver.TakeDescriptorLimitReached()) LogMessage(server, kDescriptorLimitMessage);
    if (!moved && pass == PassResult::kIdle && !StopRequested()) {
      bool connected = driver.HoldsConnections();
      int wait = IdleWaitMilliseconds(connected, server.clock.SecondsSinceMidnight(),
                                      server.console.RepaintDueMilliseconds());
      if (ListingRuns(server)) wait = std::min(wait, kListingLookMilliseconds);
      driver.WaitForActivity(wait, server.console.KeyDescriptor(), server.passwords.ReadyDescriptor());
    }
  }
}

}  // namespace tarnwick
