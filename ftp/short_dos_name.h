// The second stage of the clean-up of every FTP command argument: a path
// written with backslashes is rebuilt component by component as DOS 8.3
// names, control characters and codes above 173 dropped.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

std::string ShortDosName(std::string_view text);

}  // namespace tarnwick
