// Percent-escapes of a request path: decoded before the path is mapped to a
// file, so a browser's "/my%20notes.txt" names "my notes.txt", and written
// again where a decoded path goes back to the client (the Location of a
// 301), so a blank or a control byte can never end up bare in a header.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` with every "%" and two hex digits (either case) turned into that
// byte, once: "%252e" gives "%2e". "+" and every other byte stay as they
// are. False when a "%" is not followed by two hex digits.
bool PercentDecode(std::string_view text, std::string& decoded);

// `path` with every byte that a URL path may not hold as it is written as
// "%" and two upper-case hex digits; letters, digits, "/" and
// -._~!$&'()*+,;=:@ stay.
std::string PercentEncodePath(std::string_view path);

}  // namespace tarnwick
