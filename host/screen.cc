#include "host/screen.h"

namespace tarnwick {

void Screen::Write(int row, int column, std::string_view text, std::uint8_t foreground, std::uint8_t background) {
  if (row < 1 || row > kScreenRows) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    if (c < 1) continue;
    if (c > kScreenColumns) break;
    ScreenCell cell{static_cast<std::uint8_t>(text[i]), foreground, background};
    ScreenCell& target = cells_[Index(row, c)];
    if (!(target == cell)) {
      target = cell;
      ++version_;
    }
  }
}

std::string Screen::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= kScreenColumns; ++c) text.push_back(static_cast<char>(Cell(row, c).code));
  return text;
}

}  // namespace tarnwick
