// PLACEHOLDER: replaced by the real implementation of this module.
#include "http/serve_http_slot.h"
namespace tarnwick {
void ServeHttpSlot(Server&, int) {}
}  // namespace tarnwick
