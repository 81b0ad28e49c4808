// Whether ncurses knows the terminal type (TERM) of a terminal.
#pragma once

namespace tarnwick {

// True when the terminal description of TERM can be loaded for `descriptor`.
// It leaves nothing allocated either way, unlike a failed newterm, which
// keeps what it had set up.
bool TerminalTypeKnown(int descriptor);

}  // namespace tarnwick
