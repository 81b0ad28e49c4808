/*
 * Clips text to the screen and stores it cell by cell, raising the version once per changed cell,
 * so redrawing identical text leaves it alone.
 */
#include "host/screen.h"

namespace tarnwick {

void Screen::Write(int row, int column, std::string_view text, std::uint8_t foreground, std::uint8_t background) {
  if (row < 1 || row > kScreenRows) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    // Skips rather than stops: text starting at column -1 shows from its third character.
    if (c < 1) continue;
    if (c > kScreenColumns) break;
    ScreenCell& target = cells_[Index(row, c)];
    auto code = static_cast<std::uint8_t>(text[i]);
    // Most cells are unchanged from the last draw: compare before writing.
    if (target.code != code || target.foreground != foreground || target.background != background) {
      target = ScreenCell{code, foreground, background};
      ++version_;
    }
  }
}

// Row is not checked here and must be 1 to 25; unwritten cells give zero bytes, not spaces.
std::string Screen::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= kScreenColumns; ++c) text.push_back(static_cast<char>(Cell(row, c).code));
  return text;
}

}  // namespace tarnwick
