// PLACEHOLDER: replaced by the real implementation of this module.
#include "http/handle_http_request.h"
namespace tarnwick {
void HandleHttpRequest(Server&, int) {}
}  // namespace tarnwick
