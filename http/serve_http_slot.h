// One HTTP slot's turn on one pass: the state check, receiving request text,
// the 30-second limit, answering a complete request, and chunks of the
// answered file while its reader takes them, up to the pass budget.
#pragma once

#include <cstddef>

namespace tarnwick {

struct Server;

constexpr std::size_t kMaxRequestBytes = 16 * 1024;
constexpr double kRequestTimeLimitSeconds = 30;

// One turn of `slot`. Returns whether it left work for the next pass that
// no network event will announce (a chunk of the answered file to send),
// so the loop must not wait. A ConversionError abandons the rest of the
// turn; it never leaves the slot.
bool ServeHttpSlot(Server& server, int slot);

}  // namespace tarnwick
