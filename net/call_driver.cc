#include "net/call_driver.h"

namespace tarnwick {

void CallDriver(Machine& machine, int& vector, const RegisterBlock& in, RegisterBlock& out) {
  if (vector < 0 || vector > 255) {
    vector = -1;
    return;
  }
  RegisterBlock registers = in;
  machine.Raise(vector, registers);
  out = registers;
}

}  // namespace tarnwick
