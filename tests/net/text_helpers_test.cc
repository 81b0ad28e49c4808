#include "net/text_helpers.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ReplaceAllTest, RescansLikeTheRepeatedSearch) {
  struct Case {
    std::string_view text, find, replacement, expected;
  };
  const Case kCases[] = {
      {"a/b/c", "/", "\\", "a\\b\\c"}, {"x.....y", "..", "", "x.y"}, {"....", "..", "", ""},
      {"a..b", "..", "", "ab"},         {"abc", "z", "y", "abc"},     {"", "..", "", ""},
      {"aaab", "ab", "b", "b"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
