/*
 * Runs the letter-case mapping and the blank trimming over tables that pair a literal input with
 * its expected results. Each case row goes through the whole-text functions and then byte by byte
 * through UpperByte and LowerByte, so the two forms must agree. The tests share no state and can
 * run in any order.
 */
#include "host/ascii_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

// The neighbours of both letter ranges ('@' '[' '`' '{') and the letters'
// images above 127 (0xC1 is 'A' + 128, 0xE1 is 'a' + 128) keep their value.
TEST(AsciiText, CaseChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view text;
    std::string_view upper;
    std::string_view lower;
  };
  // The row with the embedded NUL gives its lengths explicitly, since a view made from the bare
  // literal would stop after "a" and never reach the B.
  const Case kCases[] = {
      {"", "", ""},
      {"Index.Htm", "INDEX.HTM", "index.htm"},
      {"@AZ[`az{", "@AZ[`AZ{", "@az[`az{"},
      {"09 _-~\t", "09 _-~\t", "09 _-~\t"},
      {"\xC1\xE1\xC3\xA9\x80\xFF", "\xC1\xE1\xC3\xA9\x80\xFF", "\xC1\xE1\xC3\xA9\x80\xFF"},
      {std::string_view("a\0B", 3), std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(UpperCase(c.text), c.upper) << c.text;
    EXPECT_EQ(LowerCase(c.text), c.lower) << c.text;
    // Mapping keeps the length, so index i means the same byte in all three texts.
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      EXPECT_EQ(UpperByte(c.text[i]), c.upper[i]) << c.text << " at " << i;
      EXPECT_EQ(LowerByte(c.text[i]), c.lower[i]) << c.text << " at " << i;
    }
  }
}

// In " \t x \t " only the outermost space on each side goes, because the cut stops at the tab.
TEST(AsciiText, TrimsCutOnlyOuterSpaces) {
  struct Case {
    std::string_view text;
    std::string_view both;
    std::string_view leading;
    std::string_view trailing;
  };
  const Case kCases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"key value", "key value", "key value", "key value"},
      {"  key  value  ", "key  value", "key  value  ", "  key  value"},
      {" x", "x", "x", " x"},
      {"x ", "x", "x ", "x"},
      {"\tx\t", "\tx\t", "\tx\t", "\tx\t"},   // a tab is no blank
      {" \t x \t ", "\t x \t", "\t x \t ", " \t x \t"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // nor is a byte above 127
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(TrimBlanks(c.text), c.both) << '"' << c.text << '"';
    EXPECT_EQ(TrimLeadingBlanks(c.text), c.leading) << '"' << c.text << '"';
    EXPECT_EQ(TrimTrailingBlanks(c.text), c.trailing) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tarnwick
