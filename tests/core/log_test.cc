#include "core/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "core/config_loader.h"
#include "core/server.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

using testing::TestServer;

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.clock.SetDate(3, 7, 2026);
    t.clock.SetTimeOfDay(9, 5, 2);
  }
  std::string Log() const { return t.dir.Read("TARNWICK.LOG"); }
  TestServer t;
};

TEST_F(LogTest, FastModePrintsAPlainLineAndNothingElse) {
  t.server.fastMode = true;
  ASSERT_EQ(OpenLogFile(t.server), 0);
  LogMessage(t.server, "hello");
  EXPECT_EQ(t.console.lines, (std::vector<std::string>{"Opening TARNWICK.LOG, because /LOG argument was given.", "hello"}));
  EXPECT_EQ(t.console.presentCount, 0);
  EXPECT_EQ(t.server.messageArea.lines[15], std::string(80, '\0'));
  // The header is written straight to the file even in fast mode; no message is.
  EXPECT_EQ(Log(), "\r\n-= LOG SESSION BEGIN 03-07-2026 09:05:02 =-\r\n");
}

TEST_F(LogTest, MessageGoesToTheAreaAndTheScreenIsRedrawn) {
  LogMessage(t.server, "hello");
  EXPECT_EQ(t.server.messageArea.lines[15], Padded("hello"));
  EXPECT_EQ(t.console.presentCount, 1);
  EXPECT_EQ(t.console.lastScreen.RowText(25), Padded("hello"));
  EXPECT_TRUE(t.console.lines.empty());  // the screen is painted: no plain lines
}

TEST_F(LogTest, OpenContinuesAnExistingLogAndWritesTheHeader) {
  t.dir.Write("TARNWICK.LOG", "old line\r\n");
  ASSERT_EQ(OpenLogFile(t.server), 0);
  EXPECT_TRUE(t.server.logOpen);
  // The opening line is shown, not logged: the log was not open yet.
  EXPECT_EQ(t.server.messageArea.lines[15], Padded("Opening TARNWICK.LOG, because /LOG argument was given."));
  EXPECT_EQ(Log(), "old line\r\n\r\n-= LOG SESSION BEGIN 03-07-2026 09:05:02 =-\r\n");
}

TEST_F(LogTest, LinesAreWrittenThroughAtOnceWholeAndUnsplit) {
  ASSERT_EQ(OpenLogFile(t.server), 0);
  std::string longText(200, 'x');
  LogMessage(t.server, longText);
  LogMessage(t.server, "");
  LogMessage(t.server, " ");
  // Read while the file is still open: nothing waits in a buffer.
  EXPECT_EQ(Log(), "\r\n-= LOG SESSION BEGIN 03-07-2026 09:05:02 =-\r\n" + longText + "\r\n\r\n \r\n");
  CloseLogFile(t.server);
  EXPECT_FALSE(t.server.logOpen);
  EXPECT_EQ(Log().substr(Log().size() - 25), "Closing TARNWICK.LOG...\r\n");
}

TEST_F(LogTest, ControlBytesAreWrittenAsVisibleEscapes) {
  ASSERT_EQ(OpenLogFile(t.server), 0);
  const char kText[] = "GET /a\x1b[2Jb\r\nc\x7f\td\x01";
  LogMessage(t.server, std::string(kText, sizeof kText - 1));
  std::string log = Log();
  std::string last = log.substr(log.rfind("=-\r\n") + 4);
  EXPECT_EQ(last, "GET /a\\x1b[2Jb\\r\\nc\\x7f\\x09d\\x01\r\n");
  // Bytes above 127 (UTF-8 names) and backslashes of DOS paths stay as they are.
  LogMessage(t.server, "C:\\htdocs\\caf\xc3\xa9.htm");
  EXPECT_NE(Log().find("C:\\htdocs\\caf\xc3\xa9.htm\r\n"), std::string::npos);
}

// Reads a logged line back: "\\" is a backslash, "\xHH" a byte, "\r" and
// "\n" CR and LF; any other backslash stands for itself.
std::string ReadLoggedText(std::string_view logged) {
  std::string text;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    char next = i + 1 < logged.size() ? logged[i + 1] : '\0';
    if (logged[i] != '\\' || (next != '\\' && next != 'x' && next != 'r' && next != 'n')) {
      text.push_back(logged[i]);
    } else if (next == 'x' && i + 3 < logged.size()) {
      text.push_back(static_cast<char>(std::stoi(std::string(logged.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      text.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : '\\');
      ++i;
    }
  }
  return text;
}

// The lines logged after the header.
std::vector<std::string> LoggedLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = log.find("=-\r\n") + 4;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

TEST_F(LogTest, TextCannotPassForAnEscapeAndPathSeparatorsStaySingle) {
  ASSERT_EQ(OpenLogFile(t.server), 0);
  struct Case {
    std::string text, logged;
  };
  const Case kCases[] = {
      {"RETR FTPROOT\\AB\x1b" "C", "RETR FTPROOT\\AB\\x1bC"},  // the ESC byte
      {"RETR FTPROOT\\AB\\x1bC", "RETR FTPROOT\\AB\\\\x1bC"},  // the text "\x1b"
      {"a\r", "a\\r"},
      {"a\\r", "a\\\\r"},
      {"a\\n", "a\\\\n"},
      {"a\\xyz", "a\\\\xyz"},
      {"a\\\x1b", "a\\\\\\x1b"},    // a backslash, then ESC
      {"a\\\\x1b", "a\\\\\\\\x1b"},  // two backslashes, then the text "x1b"
      {"a\\\\b", "a\\\\\\b"},        // two backslashes, then b
      {"C:\\htdocs\\caf\xc3\xa9.htm", "C:\\htdocs\\caf\xc3\xa9.htm"},
      {"FTPROOT\\X1B\\", "FTPROOT\\X1B\\"},
  };
  for (const Case& c : kCases) LogMessage(t.server, c.text);
  std::vector<std::string> lines = LoggedLines(Log());
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kCases[i].logged) << kCases[i].logged;

  // Every text of up to three of the characters that escapes are made of
  // reads back as itself, so no two of them log alike.
  const std::string kAlphabet = std::string("\\xrn1b\r") + '\x1b';
  std::vector<std::string> texts = {""};
  for (std::size_t from = 0, length = 1; length <= 3; ++length) {
    std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (char c : kAlphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  for (const std::string& text : texts) LogMessage(t.server, text);
  lines = LoggedLines(Log());
  ASSERT_EQ(lines.size(), std::size(kCases) + texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& logged = lines[std::size(kCases) + i];
    EXPECT_EQ(ReadLoggedText(logged), texts[i]) << logged;
  }
}

// A terminal that reads UTF-8 takes the C1 controls U+0080 to U+009F (CSI
// is U+009B) as controls too: they are escaped, and so is every byte that is
// not part of a UTF-8 character. Every other UTF-8 character stays.
TEST_F(LogTest, EightBitControlsAreWrittenAsVisibleEscapes) {
  ASSERT_EQ(OpenLogFile(t.server), 0);
  struct Case {
    std::string text, logged;
  };
  const Case kCases[] = {
      {"USER \xc2\x9b" "2J", "USER \\xc2\\x9b2J"},  // CSI as UTF-8
      {"a\xc2\x85z", "a\\xc2\\x85z"},               // NEL as UTF-8
      {"a\x9b" "2J", "a\\x9b2J"},                     // a lone byte: CSI to an 8-bit terminal
      {"\xff\xfe", "\\xff\\xfe"},                   // never part of UTF-8
      {"end\xc3", "end\\xc3"},                        // a character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},        // a surrogate
      // U+00A0, U+00DB (its second byte is 0x9B), U+2550 and U+1F600 stay.
      {"\xc2\xa0\xc3\x9b \xe2\x95\x90 \xf0\x9f\x98\x80", "\xc2\xa0\xc3\x9b \xe2\x95\x90 \xf0\x9f\x98\x80"},
  };
  for (const Case& c : kCases) {
    LogMessage(t.server, c.text);
    std::string log = Log();
    log.resize(log.size() - 2);  // the CR LF
    EXPECT_EQ(log.substr(log.rfind("\r\n") + 2), c.logged) << c.logged;
  }
}

TEST_F(LogTest, OpenFailsWhenTheLogCannotBeOpened) {
  t.dir.MakeDirectory("TARNWICK.LOG");
  try {
    EXPECT_NE(OpenLogFile(t.server), 0);
  } catch (const StartupError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("TARNWICK.LOG: ", 0), 0u) << error.what();
  }
  EXPECT_FALSE(t.server.logOpen);
}

// The errors a log open or write can meet in words, in running text; any
// other code by its number.
TEST(LogFileErrorTextTest, NamesTheLogErrorsAndNumbersTheRest) {
  struct Case {
    int code;
    std::string_view text;
  };
  const Case kCases[] = {
      {61, "TARNWICK.LOG: disk full"},        {57, "TARNWICK.LOG: device I/O error"},
      {70, "TARNWICK.LOG: permission denied"}, {75, "TARNWICK.LOG: path/file access error"},
      {76, "TARNWICK.LOG: path not found"},    {53, "TARNWICK.LOG: file not found"},
      {67, "TARNWICK.LOG: too many files"},    {64, "TARNWICK.LOG: bad file name"},
      {71, "TARNWICK.LOG: disk not ready"},    {58, "TARNWICK.LOG: file error 58"},
      {72, "TARNWICK.LOG: file error 72"},     {-1, "TARNWICK.LOG: file error-1"},
  };
  for (const Case& c : kCases) EXPECT_EQ(LogFileErrorText(c.code), c.text) << c.code;
}

// A file size limit makes the next write fail (EFBIG) the way a full disk
// does, on any file system and without privileges.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

TEST_F(LogTest, AFailingWriteIsToldOnceAndLoggingStops) {
  ASSERT_EQ(OpenLogFile(t.server), 0);
  LogMessage(t.server, "before");
  std::string written = Log();
  {
    FileSizeLimit limit(written.size());
    LogMessage(t.server, "lost");
    LogMessage(t.server, "also shown");
  }
  EXPECT_FALSE(t.server.logOpen);
  EXPECT_TRUE(t.server.logFailed);
  EXPECT_EQ(Log(), written);
  const auto& lines = t.server.messageArea.lines;
  EXPECT_EQ(lines[15], Padded("also shown"));
  EXPECT_EQ(lines[14], Padded("lost"));
  EXPECT_EQ(lines[13].substr(0, 14), "TARNWICK.LOG: ");
  EXPECT_NE(lines[13].substr(14, 2), "  ");  // a reason follows
  int reports = 0;
  for (const std::string& line : lines) reports += line.rfind("TARNWICK.LOG: ", 0) == 0;
  EXPECT_EQ(reports, 1);
  CloseLogFile(t.server);  // harmless after the failure
}

// A console without a terminal: screens are not painted.
class PlainTestConsole final : public Console {
 public:
  void PrintLine(std::string_view text) override { lines.emplace_back(text); }
  void Present(const Screen&) override {}
  void PlaceCursor(int, int) override {}
  int ReadKey() override { return kNoKey; }
  int KeyDescriptor() const override { return -1; }
  bool PaintsScreens() const override { return false; }
  std::vector<std::string> lines;
};

TEST_F(LogTest, WithoutATerminalEveryMessageIsAlsoAPlainLine) {
  PlainTestConsole console;
  Server server(ServerServices{t.clock, t.files, console, t.net, t.runner, t.passwords});
  LogMessage(server, "shown as a line");
  EXPECT_EQ(console.lines, std::vector<std::string>{"shown as a line"});
  EXPECT_EQ(server.messageArea.lines[15], Padded("shown as a line"));
}

}  // namespace
}  // namespace tarnwick
