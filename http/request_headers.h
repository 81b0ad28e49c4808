// Header lines of a received request. A header is found by its name at the
// start of a line of the header block (after the request line, before the
// empty line), the name matched without regard to case, so no text inside
// another header's value or the request line can pass for it.
#pragma once

#include <string_view>

namespace tarnwick {

// The value of the first header line named `name` (the name directly
// followed by ":"), with the blanks and tabs around it cut; a bare LF ends a
// line as CR LF does. False when the block has no such line.
bool FindHeaderValue(std::string_view request, std::string_view name, std::string_view& value);

}  // namespace tarnwick
