// DOS wildcards (* and ?) in names. Pure text functions, no file system.
#pragma once

#include <string_view>

namespace tarnwick {

// DOS wildcard match of one name against one pattern, case ignored. Both are
// split at their last dot into a name field and an extension field (a
// pattern or name without a dot has an empty extension); each field matches
// on its own: * matches any run of characters, ? one character or the end
// of the field. So *.* matches every name, NAME and NAME. match a name
// without an extension, and *.TXT matches every name whose last extension
// is TXT.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// Whether `text` holds * or ?.
bool HasWildcards(std::string_view text);

}  // namespace tarnwick
