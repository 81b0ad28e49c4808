// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/password_hash.h"
namespace tarnwick {
bool IsPasswordHash(std::string_view) { return false; }
bool PasswordMatches(std::string_view stored, std::string_view given) { return stored == given; }
std::string HashPassword(std::string_view) { return {}; }
int RunHashPasswordCommand() { return 1; }
}  // namespace tarnwick
