// Kept apart from the console: term.h defines many short lower-case macros
// (lines, columns, tab ...) that would clash with ordinary names.
#include "host/terminal_type.h"

#include <curses.h>
#include <term.h>

namespace tarnwick {

bool TerminalTypeKnown(int descriptor) {
  int status = 0;  // given, so a failure prints nothing
  if (setupterm(nullptr, descriptor, &status) != OK) return false;
  del_curterm(cur_term);
  return true;
}

}  // namespace tarnwick
