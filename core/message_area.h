// The scrolling message area: 16 lines of exactly 80 characters, line 15
// the newest; lines 1 to 15 are shown on screen rows 11 to 25.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tarnwick {

constexpr int kMessageLines = 16;
constexpr int kMessageWidth = 80;

struct MessageArea {
  // At start every character is code 0 (shown as a blank cell).
  std::array<std::string, kMessageLines> lines = MakeEmpty();

  // Scrolls by the text's number of 80-character pieces and writes them at
  // the bottom, the last piece padded with blanks. A text of more than 16
  // pieces keeps its last 16. An empty text changes nothing.
  void Add(std::string_view text);

 private:
  static std::array<std::string, kMessageLines> MakeEmpty() {
    std::array<std::string, kMessageLines> empty;
    empty.fill(std::string(kMessageWidth, '\0'));
    return empty;
  }
};

}  // namespace tarnwick
