/*
 * Runs one table of patterns and names through the DOS matcher. Letter case is ignored, and base
 * and extension are matched apart, split at the last dot, so a star never reaches across it.
 */
#include "host/dos_wildcard.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tarnwick {
namespace {

TEST(DosWildcards, MatchTable) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool match;
  };
  // A question mark may match nothing at the end of a part, so AB?.* takes AB.DOC. In A?C.*
  // against AC.DOC it uses up the C, leaving the pattern's own C unmatched. A trailing dot, as in
  // NAME., asks for an empty extension.
  const Case kCases[] = {
      {"*.*", "README.TXT", true},        {"*.*", "NOEXT", true},
      {"*.*", "archive.tar.gz", true},    {"*", "NOEXT", true},
      {"*", "README.TXT", false},         {"*.TXT", "readme.txt", true},
      {"*.TXT", "README.HTM", false},     {"*.TXT", "my.long.file.txt", true},
      {"*.TXT", "TXT", false},            {"A?C.*", "ABC.DOC", true},
      {"A?C.*", "abc", true},             {"A?C.*", "AC.DOC", false},
      {"A?C.*", "ABBC.DOC", false},       {"AB?.*", "AB.DOC", true},
      {"NAME", "name", true},             {"NAME", "NAME.TXT", false},
      {"NAME.", "NAME", true},            {"NAME.", "NAME.TXT", false},
      {"NAME.*", "NAME", true},           {"R*", "README", true},
      {"R*", "README.TXT", false},        {"R*.T*", "README.TXT", true},
      {"*ME.TXT", "README.TXT", true},    {"*ME.TXT", "READ.TXT", false},
      {"LONGNA~1.TXT", "longna~1.txt", true}, {"????????.???", "README.TXT", true},
      {"?.TXT", "AB.TXT", false},         {"readme.txt", "README.TXT", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace tarnwick
