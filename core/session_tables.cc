// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/session_tables.h"
namespace tarnwick {
void ClearHttpSlot(Server&, int) {}
void RecycleHttpSlot(Server&, int) {}
void ClearFtpSlot(Server&, int) {}
}  // namespace tarnwick
