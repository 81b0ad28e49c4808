#include "core/message_area.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

const std::string kNever(kMessageWidth, '\0');  // a line never written

// Fills with blanks, not code 0, so a written line never equals kNever.
std::string Padded(std::string text) {
  text.resize(kMessageWidth, ' ');
  return text;
}

// A text of `count` characters whose 80-character pieces are told apart by
// their letter: piece 1 is all 'a', piece 2 all 'b', ...
std::string Pieces(std::size_t count) {
  std::string text;
  // Character 80 gives 80 / 80 = 1, the first 'b'. Letters repeat only after 26 pieces, so the 16
  // pieces that fit in the area all differ.
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + i / kMessageWidth % 26));
  return text;
}

TEST(MessageArea, StartsWithEveryCellCodeZero) {
  MessageArea area;
  for (const std::string& line : area.lines) EXPECT_EQ(line, kNever);
}

TEST(MessageArea, PiecesFillTheBottomLines) {
  struct Case {
    std::size_t length;
    int linesWritten;  // the bottom lines holding pieces
  };
  const Case kCases[] = {{1, 1}, {80, 1}, {81, 2}, {160, 2}, {161, 3}, {15 * 80 + 1, 16}, {16 * 80, 16}};
  for (const Case& c : kCases) {
    MessageArea area;
    std::string text = Pieces(c.length);
    area.Add(text);
    for (int line = 0; line < kMessageLines; ++line) {
      int piece = line - (kMessageLines - c.linesWritten);
      std::string expected = piece < 0 ? kNever : Padded(text.substr(static_cast<std::size_t>(piece) * 80, 80));
      EXPECT_EQ(area.lines[static_cast<std::size_t>(line)], expected) << "length " << c.length << " line " << line;
    }
  }
}

TEST(MessageArea, EightyOneCharactersLeaveOneCharacterAndBlanks) {
  MessageArea area;
  area.Add(std::string(80, 'x') + "y");
  EXPECT_EQ(area.lines[14], std::string(80, 'x'));
  EXPECT_EQ(area.lines[15], "y" + std::string(79, ' '));
}

TEST(MessageArea, OlderLinesScrollUpByThePieceCount) {
  MessageArea area;
  area.Add("first");
  area.Add("second");
  EXPECT_EQ(area.lines[14], Padded("first"));
  EXPECT_EQ(area.lines[15], Padded("second"));
  area.Add(std::string(100, 'z'));  // two pieces
  EXPECT_EQ(area.lines[12], Padded("first"));
  EXPECT_EQ(area.lines[13], Padded("second"));
  EXPECT_EQ(area.lines[14], std::string(80, 'z'));
  EXPECT_EQ(area.lines[15], Padded(std::string(20, 'z')));
}

TEST(MessageArea, SingleBlankScrollsEmptyTextDoesNot) {
  MessageArea area;
  area.Add("hello");
  area.Add(" ");
  EXPECT_EQ(area.lines[14], Padded("hello"));
  EXPECT_EQ(area.lines[15], std::string(80, ' '));
  MessageArea before = area;
  area.Add("");
  EXPECT_EQ(area.lines, before.lines);
}

TEST(MessageArea, LineZeroIsOnlyWrittenByASixteenPieceText) {
  MessageArea area;
  std::string text = Pieces(16 * 80);
  area.Add(text);
  EXPECT_EQ(area.lines[0], std::string(80, 'a'));
  area.Add("next");
  // Scrolling copies lines 2..15 to 1..14: line 0 keeps its piece, line 1's is gone.
  EXPECT_EQ(area.lines[0], std::string(80, 'a'));
  EXPECT_EQ(area.lines[1], std::string(80, 'c'));
  EXPECT_EQ(area.lines[15], Padded("next"));
}

TEST(MessageArea, LongerTextKeepsItsLastSixteenPieces) {
  for (std::size_t length : {16 * 80 + 1, 17 * 80, 40 * 80 + 7}) {
    MessageArea area;
    std::string text = Pieces(length);
    area.Add(text);
    std::size_t pieces = (length + 79) / 80;
    for (int line = 0; line < kMessageLines; ++line) {
      std::size_t piece = pieces - kMessageLines + static_cast<std::size_t>(line);
      EXPECT_EQ(area.lines[static_cast<std::size_t>(line)], Padded(text.substr(piece * 80, 80)))
          << "length " << length << " line " << line;
    }
  }
}

}  // namespace
}  // namespace tarnwick
