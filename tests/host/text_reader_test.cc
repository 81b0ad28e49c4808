#include "host/text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::vector<std::string> AllLines(std::string text) {
  TextReader reader(std::move(text));
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(line.empty());
  return lines;
}

TEST(TextReaderTest, LinesEndAtCrLfLoneLfOrLoneCr) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},        // an empty line; the last line needs no line end
      {"a\n\rb", {"a", "", "b"}},            // LF then a lone CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},          // a lone CR, then CR LF
      {"\r\n", {""}},
      {" x \t,\"y\"\r\n", {" x \t,\"y\""}},  // lines are verbatim
  };
  for (const Case& c : kCases) EXPECT_EQ(AllLines(c.text), c.lines) << c.text;
}

TEST(TextReaderTest, LineNumberFollowsEveryKindOfLineEnd) {
  TextReader reader("a\r\nb\nc\rd");
  std::string line;
  for (std::size_t expected = 1; expected <= 4; ++expected) {
    EXPECT_EQ(reader.LineNumber(), expected);
    ASSERT_TRUE(reader.ReadLine(line));
  }
  EXPECT_TRUE(reader.AtEnd());
}

// Reads fields until the text ends, recording each field.
std::vector<std::string> AllFields(std::string text) {
  TextReader reader(std::move(text));
  std::vector<std::string> fields;
  std::string field;
  while (reader.ReadField(field)) fields.push_back(field);
  return fields;
}

TEST(TextReaderTest, CommaFields) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  };
  const Case kCases[] = {
      {"a,b,c\r\n", {"a", "b", "c"}},
      {"  \t a  ,\tb \t", {"a", "b \t"}},             // blanks and tabs skipped before; only blanks cut after
      {"a,,b", {"a", "", "b"}},
      {",x", {"", "x"}},                              // a line beginning with a comma
      {"\r\nx", {"", "x"}},                           // an empty line is one empty field
      {"a\nb\rc", {"a", "b", "c"}},                   // a field ends at any line end
      {"\"a,b\",c", {"a,b", "c"}},                    // quoted commas
      {"\"line 1\r\nline 2\",z", {"line 1\r\nline 2", "z"}},  // quoted line ends
      {"\" keep \"  ,x", {" keep ", "x"}},           // quotes keep blanks; blanks after them skipped
      {"\"q\"\r\nnext", {"q", "next"}},               // a line end after the closing quote is consumed
      {"\"q\"tail,x", {"q", "tail", "x"}},            // anything else after the quote begins the next field
      {"\"open,to the end", {"open,to the end"}},     // an unterminated quote runs to the end
      {"a,   ", {"a"}},                               // only blanks before the end: no field
      {"a,", {"a"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(AllFields(c.text), c.fields) << c.text;
}

TEST(TextReaderTest, RecordSpreadOverLinesAndTheRestOfTheLine) {
  // Three fields on one line: the whole next line is the rest of the record.
  TextReader reader("Alice, secret ,rw\r\n \\root\\, more\r\nBob,*,r, \\\r\n");
  std::string field, rest;
  ASSERT_TRUE(reader.ReadField(field));
  EXPECT_EQ(field, "Alice");
  ASSERT_TRUE(reader.ReadField(field));
  EXPECT_EQ(field, "secret");
  ASSERT_TRUE(reader.ReadField(field));
  EXPECT_EQ(field, "rw");
  EXPECT_EQ(reader.LineNumber(), 2u);
  ASSERT_TRUE(reader.ReadRestOfLine(rest));
  EXPECT_EQ(rest, " \\root\\, more");
  for (const char* expected : {"Bob", "*", "r"}) {
    ASSERT_TRUE(reader.ReadField(field));
    EXPECT_EQ(field, expected);
  }
  ASSERT_TRUE(reader.ReadRestOfLine(rest));
  EXPECT_EQ(rest, " \\");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.ReadRestOfLine(rest));
  EXPECT_FALSE(reader.ReadField(field));
}

TEST(TextReaderTest, QuotedLineEndsCountAsLines) {
  TextReader reader("\"a\r\nb\nc\rd\",x\r\ny");
  std::string field;
  ASSERT_TRUE(reader.ReadField(field));
  EXPECT_EQ(reader.LineNumber(), 4u);
  ASSERT_TRUE(reader.ReadField(field));
  EXPECT_EQ(field, "x");
  EXPECT_EQ(reader.LineNumber(), 5u);
}

}  // namespace
}  // namespace tarnwick
