// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/status_screen.h"
namespace tarnwick {
void DrawStatusScreen(Server&) {}
}  // namespace tarnwick
