// The operator's console: the screen shown on a terminal, plain lines where
// there is none (or in fast mode), and the keyboard read without waiting.
// Every byte is shown through the code page 437 glyph mapping, so no text a
// client sends can drive the terminal.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen.h"

namespace tarnwick {

constexpr int kNoKey = -1;
constexpr int kKeyEscape = 27;
constexpr int kKeyTab = 9;

class Console {
 public:
  virtual ~Console() = default;
  // Prints `text` as a plain line of its own.
  virtual void PrintLine(std::string_view text) = 0;
  // Shows `screen` (on a terminal; elsewhere nothing happens).
  virtual void Present(const Screen& screen) = 0;
  // Places the text cursor (1-based).
  virtual void PlaceCursor(int row, int column) = 0;
  // One key without waiting: kKeyEscape, kKeyTab, another code, or kNoKey.
  virtual int ReadKey() = 0;
  // A descriptor that becomes readable when a key is waiting, or -1.
  virtual int KeyDescriptor() const = 0;
  // Whether screens are painted (a terminal, not fast mode).
  virtual bool PaintsScreens() const = 0;  // In how many milliseconds a screen presented but held back (a terminal
  // repaints at most so often) is to be painted, 0 when it is due now, -1
  // when none waits. The loop's idle wait lasts no longer, so a presented
  // screen is never left unpainted until the next second.
  virtual int RepaintDueMilliseconds() const { return -1; }
};

// A console for tests: records plain lines and presented screens, and hands
// out keys queued by the test.
class MemoryConsole final : public Console {
 public:
  void PrintLine(std::string_view text) override { lines.emplace_back(text); }
  void Present(const Screen& screen) override { lastScreen = screen; ++presentCount; }
  void PlaceCursor(int row, int column) override { cursorRow = row; cursorColumn = column; }
  int ReadKey() override {
    if (keys.empty()) return kNoKey;
    int key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  int KeyDescriptor() const override { return -1; }
  bool PaintsScreens() const override { return true; }

  std::vector<std::string> lines;
  std::vector<int> keys;
  Screen lastScreen;
  int presentCount = 0;
  int cursorRow = 0, cursorColumn = 0;
};

// The console of the running server: ncursesw on a terminal, plain lines
// otherwise. `fastMode` asks for plain lines even on a terminal.
std::unique_ptr<Console> OpenTerminalConsole(bool fastMode);

// The Unicode (UTF-8) text of code page 437 character `code`, with the
// glyphs for the control codes 1 to 31 and 127; code 0 shows as a blank.
std::string GlyphText(unsigned char code);
// Every byte of `text` through GlyphText.
std::string GlyphLine(std::string_view text);

}  // namespace tarnwick
