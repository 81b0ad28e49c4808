#include "core/message_area.h"

#include <cstddef>

namespace tarnwick {

void MessageArea::Add(std::string_view text) {
  // One piece per started 80 characters; an empty text has none and so
  // scrolls nothing.
  std::size_t pieces = (text.size() + kMessageWidth - 1) / kMessageWidth;
  if (pieces == 0) return;
  // The area holds 16 lines: a longer text keeps its last 16 pieces, so the
  // end of the message (usually the part that tells what happened) stays.
  if (pieces > kMessageLines) {
    text.remove_prefix((pieces - kMessageLines) * kMessageWidth);
    pieces = kMessageLines;
  }
  int n = static_cast<int>(pieces);
  // Line 0 is overwritten only when the text itself needs all 16 lines.
  for (int d = n + 1; d < kMessageLines; ++d) lines[static_cast<std::size_t>(d - n)] = lines[static_cast<std::size_t>(d)];
  for (int line = kMessageLines - n; line < kMessageLines; ++line) {
    std::string piece(text.substr(0, kMessageWidth));
    piece.resize(kMessageWidth, ' ');
    lines[static_cast<std::size_t>(line)] = std::move(piece);
    text.remove_prefix(text.size() < kMessageWidth ? text.size() : kMessageWidth);
  }
}

}  // namespace tarnwick
