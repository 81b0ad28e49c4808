// The in-memory 80 x 25 text screen: character codes of code page 437 and a
// colour pair for every cell. The status screen and the message area write
// here; the console shows it; tests read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kFirstMessageRow = 11;  // the message area: this row to the last

// Colours of the standard 16-colour text palette.
constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kLightGrey = 7;

struct ScreenCell {
  std::uint8_t code = 0;  // code page 437 character; 0 shows as a blank
  std::uint8_t foreground = kLightGrey;
  std::uint8_t background = kBlack;
  bool operator==(const ScreenCell&) const = default;
};

class Screen {
 public:
  // Writes `text` from row, column (1-based) on, cut at the right edge.
  void Write(int row, int column, std::string_view text, std::uint8_t foreground, std::uint8_t background);
  const ScreenCell& Cell(int row, int column) const { return cells_[Index(row, column)]; }
  // The codes of one row, 80 bytes.
  std::string RowText(int row) const;
  // Counts every Write; the console repaints only after a change.
  std::uint64_t version() const { return version_; }

 private:
  static std::size_t Index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kScreenColumns + (column - 1));
  }
  std::array<ScreenCell, kScreenRows * kScreenColumns> cells_{};
  std::uint64_t version_ = 0;
};

}  // namespace tarnwick
