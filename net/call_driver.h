// The driver call interface: the register record goes in, the interrupt is
// raised, and all ten registers come back.
#pragma once

#include "host/machine.h"

namespace tarnwick {

// Loads every register from `in`, raises interrupt `vector` and stores the
// registers as they come back in `out`. A vector outside 0 to 255 raises
// nothing: `vector` becomes -1 and `out` keeps its old contents.
void CallDriver(Machine& machine, int& vector, const RegisterBlock& in, RegisterBlock& out);

}  // namespace tarnwick
