// Case and blanks of byte strings, the way every part of the server treats
// them: only the ASCII letters A-Z and a-z have a case, and every other byte
// (digits, punctuation, bytes of 128 and above) passes unchanged whatever the
// locale. The blank is the space (code 32) alone; a tab is an ordinary
// character.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

constexpr char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Copies of `text` with every ASCII letter in upper or lower case.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// `text` without the blanks at both ends, at its start only or at its end
// only; empty when it holds nothing else.
std::string_view TrimBlanks(std::string_view text);
std::string_view TrimLeadingBlanks(std::string_view text);
std::string_view TrimTrailingBlanks(std::string_view text);

}  // namespace tarnwick
