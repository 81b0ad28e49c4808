// DOS names for host names: which host names are valid 8.3 names as they
// stand, and the VFAT-style aliases (LONGNA~1.TXT) that every other visible
// name gets. Pure text functions, no file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// ASCII upper case; other bytes unchanged.
std::string DosUpper(std::string_view text);
// Equal without regard to ASCII case.
bool DosEqualIgnoringCase(std::string_view a, std::string_view b);

// A name beginning with a dot is hidden: it is never listed, never matched
// by a wildcard search and gets no alias.
bool IsHiddenName(std::string_view name);

// Whether `name` is a valid 8.3 name, case ignored: 1 to 8 characters, then
// optionally one dot and 1 to 3 characters; no blanks, no control codes, no
// bytes above 127 and none of " * + , / : ; < = > ? [ \ ] |.
bool IsValidDosName(std::string_view name);

// The DOS name of every host name of one directory, in the same order as
// `hostNames`: the name as written when it is a valid 8.3 name, empty for a
// hidden name, otherwise an alias BASIS~N.EXT. The numbers are handed out in
// the byte order of the host names, lowest free number first per basis, and
// never collide with a valid 8.3 name of the directory, so the same
// directory always gives the same aliases.
std::vector<std::string> MakeDosNames(const std::vector<std::string>& hostNames);

// The upper-case basis of an alias for `name` (the part before "~N" and
// the extension with its dot, which may be empty): blanks dropped, leading
// dots dropped, the extension from after the last dot cut to 3 characters,
// the rest without dots, forbidden characters and bytes above 127 as "_".
void AliasBasis(std::string_view name, std::string& base, std::string& extension);

}  // namespace tarnwick
