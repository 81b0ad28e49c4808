// The slot indexes a pass visits.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/session_tables.h"

namespace tarnwick {

// The highest slot index to visit: the setting, but never past the tables.
inline int LastSlotIndex(std::int16_t lastSlot) {
  return std::min<int>(lastSlot, static_cast<int>(kSlotCount) - 1);
}

}  // namespace tarnwick
