/*
 * Matches a name against a pattern field by field, ignoring case. Wildcards cannot reach across
 * the last dot, because the name and the extension are matched separately after the split.
 */
#include "host/dos_wildcard.h"

#include <string_view>

#include "host/ascii_text.h"

namespace tarnwick {

namespace {

// One field: * matches any run, ? one character or the end of the field.
// Greedy with one backtrack point, so the cost stays linear in practice.
bool MatchField(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t starPattern = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperByte(pattern[p]) == UpperByte(text[t]))) {
      ++p;
      ++t;
    } else if (starPattern != std::string_view::npos) {
      // Lets the last * take one more character and retries after it: A*B on ABAB first pairs its
      // B with the first one, fails at the second A, then ends on the last B. Earlier stars need
      // no retry.
      p = starPattern + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  // A literal left over means the text ended too soon, so A? matches A but AB does not.
  return p == pattern.size();
}

void SplitAtLastDot(std::string_view text, std::string_view& name, std::string_view& extension) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    name = text;
    extension = {};
  } else {
    name = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

}  // namespace

bool HasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (pattern.empty() || name.empty()) return false;
  std::string_view patternName, patternExtension, nameName, nameExtension;
  SplitAtLastDot(pattern, patternName, patternExtension);
  SplitAtLastDot(name, nameName, nameExtension);
  return MatchField(patternName, nameName) && MatchField(patternExtension, nameExtension);
}

}  // namespace tarnwick
