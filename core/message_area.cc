// PLACEHOLDER: replaced by the real implementation of this module.
#include "core/message_area.h"
namespace tarnwick {
void MessageArea::Add(std::string_view) {}
}  // namespace tarnwick
