/*
 * Walks the request line by line and hands back a view into the caller's text, so a value is valid
 * only as long as that text is.
 */
#include "http/request_headers.h"

#include <cstddef>

#include "host/ascii_text.h"

namespace tarnwick {

namespace {

constexpr std::string_view kBlanks = " \t";

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For " a b\t" first is 1 and the last kept index 3, so three characters remain: "a b".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool FindHeaderValue(std::string_view request, std::string_view name, std::string_view& value) {
  // The first LF ends the request line, which is thereby skipped.
  std::size_t lf = request.find('\n');
  while (lf != std::string_view::npos) {
    std::size_t start = lf + 1;
    lf = request.find('\n', start);
    std::string_view line = request.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // the end of the header block
    // The length test keeps the index in range, and the colon test stops "Host" from matching
    // "Hostname: x".
    if (line.size() > name.size() && line[name.size()] == ':' && SameWithoutCase(line.substr(0, name.size()), name)) {
      value = TrimBlanksAndTabs(line.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick
