#include "host/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host/signals.h"
#include "host/terminal_type.h"

// Last: ncurses defines macros (move, clear, timeout, ...) that would clash
// with the C++ headers above.
#define NCURSES_WIDECHAR 1
#include <ncurses.h>

namespace tarnwick {
namespace {

// Code page 437 as Unicode. Code 0 is a blank cell; the control codes 1 to
// 31 and 127 have their glyphs, so no byte reaches a terminal as a control.
constexpr std::array<char32_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0-7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 32-39
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 40-47
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 48-55
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 56-63
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 64-71
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 72-79
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 80-87
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 88-95
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 96-103
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 104-111
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 112-119
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 120-127
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128-135
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136-143
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144-151
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152-159
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160-167
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168-175
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184-191
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200-207
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216-223
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224-231
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232-239
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240-247
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248-255
};

constexpr double kRepaintInterval = 1.0 / 30;  // at most about 30 repaints a second
constexpr int kEscapeDelayMs = 25;  // an escape sequence arrives within this

double MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(descriptor, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Whether a byte follows within the escape delay (the rest of a cursor or
// function key sequence, or the key after ESC for Alt).
bool ByteFollows(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  return poll(&entry, 1, kEscapeDelayMs) > 0 && (entry.revents & POLLIN);
}

bool InForeground(int descriptor) { return isatty(descriptor) && tcgetpgrp(descriptor) == getpgrp(); }

// With software flow control on, Ctrl-S typed on the terminal stops its
// output, and the server's next write to it would then stop every session
// until Ctrl-Q. Turned off, Ctrl-S and Ctrl-Q are keys like any other. The
// modes saved for the restore at exit keep the terminal's own setting.
void TurnOffFlowControl(termios& modes) { modes.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF)); }

// Plain lines on standard output; keys read straight from a terminal on
// standard input when there is one (not echoed, not waiting for Enter).
class PlainConsole final : public Console {
 public:
  PlainConsole() {
    if (!InForeground(STDIN_FILENO)) return;
    termios modes{};
    if (tcgetattr(STDIN_FILENO, &modes) != 0) return;
    SaveTerminalForRestore(STDIN_FILENO, "");
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still stops
    TurnOffFlowControl(modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) {
      keyboard_ = true;
      keyModes_ = modes;
      continues_ = ContinueCount();
    }
  }
  ~PlainConsole() override {
    // In the background the terminal holds the shell's modes already, and
    // setting them from there would stop the program.
    if (keyboard_ && InForeground(STDIN_FILENO)) RestoreSavedTerminalModes();
    ForgetTerminalRestore();
  }

  void PrintLine(std::string_view text) override {
    std::string line = GlyphLine(text);
    line.push_back('\n');
    WriteAll(STDOUT_FILENO, line);
  }
  void Present(const Screen&) override {}
  void PlaceCursor(int, int) override {}
  int ReadKey() override {
    if (!KeyboardReady()) return kNoKey;
    unsigned char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) != 1) return kNoKey;
    if (byte != kKeyEscape || !ByteFollows(STDIN_FILENO)) return byte;
    // An escape sequence: swallow it whole, it is no key of ours.
    char rest[64];
    while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    return KEY_MAX;
  }
  int KeyDescriptor() const override { return keyboard_ && !background_ ? STDIN_FILENO : -1; }
  bool PaintsScreens() const override { return false; }

 private:
  // After a stop (Ctrl-Z) the shell has given the terminal its own modes
  // back, and the program may go on in the background (bg), where a read
  // from the terminal would stop it again. So after every continue the keys
  // are read only in the foreground, with our modes set again.
  bool KeyboardReady() {
    if (!keyboard_) return false;
    if (ContinueCount() != continues_ || background_) {
      continues_ = ContinueCount();
      background_ = !InForeground(STDIN_FILENO);
      if (!background_) tcsetattr(STDIN_FILENO, TCSANOW, &keyModes_);
    }
    return !background_;
  }

  bool keyboard_ = false;
  bool background_ = false;
  termios keyModes_{};
  unsigned continues_ = 0;
};

// The screen on a terminal through ncursesw. Full-screen mode starts at the
// first Present, so lines printed before it (start-up) are plain lines.
class CursesConsole final : public Console {
 public:
  ~CursesConsole() override { Stop(); }

  bool Start() {
    if (screen_ != nullptr) return true;
    if (failed_) return false;
    // Glyphs go out as UTF-8 whatever the locale says.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    SaveTerminalForRestore(STDOUT_FILENO, "");
    // A terminal type ncurses does not know is found before newterm, which
    // would keep what it allocated when it fails.
    if (TerminalTypeKnown(STDOUT_FILENO)) screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      ForgetTerminalRestore();
      failed_ = true;
      // A terminal ncurses cannot drive (a TERM it does not know) still has
      // a keyboard: plain lines and keys, as with /FAST.
      plain_ = std::make_unique<PlainConsole>();
      return false;
    }
    set_term(screen_);
    // Keys only from a terminal we are in the foreground of: /dev/null or a
    // pipe would wake the idle wait at once, forever.
    keyboard_ = InForeground(STDIN_FILENO);
    // What a fatal signal writes to give the terminal back.
    std::string restore;
    for (const char* name : {"sgr0", "cnorm", "rmcup"}) {
      char* capability = tigetstr(const_cast<char*>(name));
      if (capability != nullptr && capability != reinterpret_cast<char*>(-1)) restore += capability;
    }
    set_escdelay(kEscapeDelayMs);
    cbreak();  // Ctrl-C still raises SIGINT, which stops the server like ESC
    noecho();
    nonl();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
    termios modes{};
    if (InForeground(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &modes) == 0) {
      TurnOffFlowControl(modes);
      tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
      def_prog_mode();  // kept when ncurses sets its modes again (after Ctrl-Z and fg)
    }
    if (has_colors()) {
      start_color();
      init_pair(kHeaderPair, COLOR_BLACK, COLOR_WHITE);
      init_pair(kBodyPair, COLOR_WHITE, COLOR_BLACK);
      colours_ = true;
    }
    // The modes saved before newterm stay; only the bytes are added.
    SetTerminalRestoreBytes(restore);
    painted_.fill(ScreenCell{0xFF, 0xFF, 0xFF});  // nothing on the terminal matches yet
    return true;
  }

  void Stop() {
    if (screen_ == nullptr) return;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    ForgetTerminalRestore();
    // The full-screen picture is gone with the terminal's own screen; leave
    // the last messages where the operator can read them.
    std::string text;
    bool started = false;
    for (int row = kFirstMessageRow; row <= kScreenRows; ++row) {
      std::string line;
      for (int column = 1; column <= kScreenColumns; ++column) line.push_back(static_cast<char>(last_.Cell(row, column).code));
      std::size_t end = line.find_last_not_of(std::string_view(" \0", 2));
      if (end == std::string::npos && !started) continue;
      started = true;
      line.resize(end == std::string::npos ? 0 : end + 1);
      text += GlyphLine(line) + "\n";
    }
    for (const std::string& line : laterLines_) text += GlyphLine(line) + "\n";
    WriteAll(STDOUT_FILENO, text);
  }

  void PrintLine(std::string_view text) override {
    if (plain_) {  // the terminal could not be driven
      plain_->PrintLine(text);
      return;
    }
    if (screen_ == nullptr) {  // not started yet
      std::string line = GlyphLine(text);
      line.push_back('\n');
      WriteAll(STDOUT_FILENO, line);
      return;
    }
    laterLines_.emplace_back(text);  // shown when the full screen ends
  }

  void Present(const Screen& screen) override {
    if (!Start()) return;
    last_ = screen;
    double now = MonotonicNow();
    if (screen.version() == paintedVersion_ && !forceRepaint_) return;
    if (now - lastPaint_ < kRepaintInterval) return;  // the next Present shows it
    if (forceRepaint_) {
      painted_.fill(ScreenCell{0xFF, 0xFF, 0xFF});
      clearok(curscr, TRUE);
      forceRepaint_ = false;
    }
    bool changed = false;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        const ScreenCell& cell = screen.Cell(row, column);
        ScreenCell& shown = painted_[static_cast<std::size_t>((row - 1) * kScreenColumns + column - 1)];
        if (cell == shown) continue;
        shown = cell;
        changed = true;
        wchar_t glyph[2] = {static_cast<wchar_t>(kCodePage437[cell.code]), L'\0'};
        bool header = cell.foreground == kBlack && cell.background == kLightGrey;
        attr_t attributes = colours_ ? A_NORMAL : (header ? A_REVERSE : A_NORMAL);
        short pair = colours_ ? (header ? kHeaderPair : kBodyPair) : 0;
        cchar_t wide{};
        setcchar(&wide, glyph, attributes, pair, nullptr);
        mvadd_wch(row - 1, column - 1, &wide);  // fails harmlessly outside a small terminal
      }
    }
    paintedVersion_ = screen.version();
    lastPaint_ = now;
    if (changed) refresh();
  }

  int RepaintDueMilliseconds() const override {
    if (screen_ == nullptr || (last_.version() == paintedVersion_ && !forceRepaint_)) return -1;
    double left = lastPaint_ + kRepaintInterval - MonotonicNow();
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
  }

  void PlaceCursor(int row, int column) override {
    if (screen_ == nullptr) return;
    wmove(stdscr, row - 1, column - 1);
    refresh();
  }

  int ReadKey() override {
    if (plain_) return plain_->ReadKey();
    if (screen_ == nullptr || !keyboard_) return kNoKey;
    int key = getch();
    if (key == ERR) return kNoKey;
    if (key == KEY_RESIZE) {
      forceRepaint_ = true;
      return key;
    }
    if (key == kKeyEscape) {
      // keypad() has already turned the sequences it knows into key codes;
      // an ESC with more bytes right behind it is a sequence it did not know
      // (or Alt with a key): swallow it, it is not the operator's ESC.
      int next = getch();
      if (next == ERR) return kKeyEscape;
      while (getch() != ERR) {
      }
      return KEY_MAX;
    }
    return key;
  }

  int KeyDescriptor() const override {
    if (plain_) return plain_->KeyDescriptor();
    return screen_ != nullptr && keyboard_ ? STDIN_FILENO : -1;
  }
  // A terminal that ncurses cannot drive gets plain lines instead.
  bool PaintsScreens() const override { return !failed_; }

 private:
  static constexpr short kHeaderPair = 1;
  static constexpr short kBodyPair = 2;

  SCREEN* screen_ = nullptr;
  bool failed_ = false;
  bool keyboard_ = false;
  bool colours_ = false;
  bool forceRepaint_ = false;
  std::array<ScreenCell, kScreenRows * kScreenColumns> painted_{};
  std::uint64_t paintedVersion_ = ~std::uint64_t{0};
  double lastPaint_ = -1;
  Screen last_;
  std::vector<std::string> laterLines_;
  std::unique_ptr<PlainConsole> plain_;  // after a failed start
};

}  // namespace

std::unique_ptr<Console> OpenTerminalConsole(bool fastMode) {
  if (!fastMode && isatty(STDOUT_FILENO)) {
    const char* term = std::getenv("TERM");
    if (term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0) return std::make_unique<CursesConsole>();
  }
  return std::make_unique<PlainConsole>();
}

std::string GlyphText(unsigned char code) {
  std::string text;
  AppendUtf8(text, kCodePage437[code]);
  return text;
}

std::string GlyphLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  // Printable ASCII is its own glyph: runs of it are copied whole (a log
  // line rarely holds anything else).
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run = at;
    while (run < text.size() && text[run] >= 0x20 && text[run] < 0x7F) ++run;
    line.append(text.substr(at, run - at));
    if (run < text.size()) AppendUtf8(line, kCodePage437[static_cast<unsigned char>(text[run++])]);
    at = run;
  }
  return line;
}

}  // namespace tarnwick
