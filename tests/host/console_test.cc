#include "host/console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarnwick {
namespace {

TEST(Glyphs, CodePage437AsUnicode) {
  struct Case {
    unsigned char code;
    const char* glyph;
  };
  const Case kCases[] = {
      {0, " "},   {1, "☺"},   {9, "○"},   {10, "◙"}, {13, "♪"}, {27, "←"}, {31, "▼"}, {32, " "},
      {65, "A"},  {126, "~"}, {127, "⌂"}, {128, "Ç"}, {176, "░"}, {196, "─"}, {205, "═"}, {219, "█"},
      {224, "α"}, {227, "π"}, {254, "■"}, {255, "\u00a0"},
  };
  for (const Case& c : kCases) EXPECT_EQ(GlyphText(c.code), c.glyph) << int(c.code);
}

TEST(Glyphs, NoByteReachesTheTerminalAsAControlCode) {
  std::set<std::string> seen;
  for (int code = 0; code < 256; ++code) {
    std::string glyph = GlyphText(static_cast<unsigned char>(code));
    ASSERT_FALSE(glyph.empty()) << code;
    for (unsigned char byte : glyph) {
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << code;
      // A UTF-8 sequence never holds the C1 range as a character of its own.
      if (glyph.size() == 1) {
        EXPECT_LT(byte, 0x80) << code;
      }
    }
    seen.insert(glyph);
  }
  EXPECT_EQ(seen.size(), 255u);  // every code its own glyph; 0 and 32 are both a blank
  EXPECT_EQ(GlyphLine(std::string("a\x1b[2J\r\n\xcd", 8)), "a←[2J♪◙═");
}

}  // namespace
}  // namespace tarnwick
