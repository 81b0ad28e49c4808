/*
 * Case changes return new strings, while the trims copy nothing and return views into the caller's
 * bytes, which must outlive them.
 */
#include "host/ascii_text.h"

namespace tarnwick {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperByte(c);
  return upper;
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerByte(c);
  return lower;
}

std::string_view TrimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so the second search succeeds too: "  ab " gives 2 and 3, length 3 -
  // 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view TrimLeadingBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  // Text of blanks alone is caught first, since substr(npos) would throw std::out_of_range.
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace tarnwick
