#include "net/call_driver.h"

#include <cstdint>

namespace tarnwick {

namespace {

// Register by register. The caller has just stored its registers one by
// one; a copy of the whole block would read them back in wide loads, which
// the processor cannot serve from narrow stores still on their way to the
// cache, and every driver call would wait for them. Each register is read
// on its own (a volatile read cannot be merged into a wide one).
std::uint16_t Read(const std::uint16_t& value) { return static_cast<const volatile std::uint16_t&>(value); }

void CopyRegisters(const RegisterBlock& from, RegisterBlock& to) {
  to.ax = Read(from.ax);
  to.bx = Read(from.bx);
  to.cx = Read(from.cx);
  to.dx = Read(from.dx);
  to.bp = Read(from.bp);
  to.si = Read(from.si);
  to.di = Read(from.di);
  to.flags = Read(from.flags);
  to.ds = Read(from.ds);
  to.es = Read(from.es);
}

}  // namespace

void CallDriver(Machine& machine, int& vector, const RegisterBlock& in, RegisterBlock& out) {
  if (vector < 0 || vector > 255) {
    vector = -1;
    return;
  }
  // The driver works on the output block itself, loaded from `in`: what it
  // does not change comes back as it went in.
  CopyRegisters(in, out);
  machine.Raise(vector, out);
}

}  // namespace tarnwick
