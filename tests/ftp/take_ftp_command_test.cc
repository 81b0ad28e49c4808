/*
 * Tests how one command line is cut from a slot's buffer, split and cleaned. No client connects:
 * each test calls Listen, writes text straight into the command buffer of slot 0, calls
 * TakeFtpCommand and looks at the returned parts and at what the slot still holds. The last test
 * passes the cleaned argument on to ResolveFtpPath, because the cleaning matters only through the
 * path that is built from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "ftp/ftp_paths.h"
#include "ftp/serve_ftp_slot.h"
#include "tests/ftp/ftp_session_fixture.h"

namespace tarnwick::testing {
namespace {

using TakeFtpCommandTest = FtpSessionTest;

TEST_F(TakeFtpCommandTest, SplitsVerbAndCleansTheArgument) {
  struct Case {
    std::string buffer, verb, rawArgument, argument, rest;
  };
  const Case kCases[] = {
      {"user Bob\rNOOP\r", "USER", "Bob", "Bob", "NOOP\r"},
      {"NOOP\r", "NOOP", "", "", ""},
      {"RETR a  b\r", "RETR", "a  b", "a  b", ""},
      {"\r", "", "", "", ""},
      {" USER x\r", "", "USER x", "USER x", ""},
      // Any bytes ahead of ABOR (a Telnet interrupt, say) still make ABOR.
      {"\xFF\xF4\xFF\xF2" "ABOR\r", "ABOR", "", "", ""},
      {"xabor now\r", "ABOR", "now", "now", ""},
      {"ABORT\r", "ABORT", "", "", ""},
      // Every ".." goes, before and after the shortening.
      {"CWD ../x\r", "CWD", "../x", "/x", ""},
      {"CWD ...\r", "CWD", "...", ".", ""},
      {"CWD ....\r", "CWD", "....", "", ""},
      {"CWD ..\r", "CWD", "..", "", ""},
      {"CWD pub\\averylongname\r", "CWD", "pub\\averylongname", "\\pub\\averylon", ""},
      {"DELE a\\\x01.\x01.\x01.\x01\r", "DELE", "a\\\x01.\x01.\x01.\x01", "\\a\\unnamed.", ""},
      {"DELE ..\\..\\x\r", "DELE", "..\\..\\x", "\\x", ""},
  };
  ts.Listen();
  for (const Case& c : kCases) {
    Slot().commandBuffer = c.buffer;
    FtpCommand command = TakeFtpCommand(ts.server, 0);
    // The returned line is the raw text up to the first CR, and only that text and its CR leave
    // the buffer, so later commands wait for later calls.
    EXPECT_EQ(command.line, c.buffer.substr(0, c.buffer.find('\r'))) << c.buffer;
    EXPECT_EQ(command.verb, c.verb) << c.buffer;
    EXPECT_EQ(command.rawArgument, c.rawArgument) << c.buffer;
    EXPECT_EQ(command.argument, c.argument) << c.buffer;
    EXPECT_EQ(Slot().commandBuffer, c.rest) << c.buffer;
  }
}

TEST_F(TakeFtpCommandTest, TakesNothingWithoutACarriageReturn) {
  ts.Listen();
  Slot().commandBuffer = "USER bob";
  // A marker value: it would be overwritten if the call set the status without having taken a
  // line.
  Slot().statusText = "before";
  FtpCommand command = TakeFtpCommand(ts.server, 0);
  EXPECT_TRUE(command.line.empty() && command.verb.empty() && command.argument.empty());
  EXPECT_EQ(Slot().commandBuffer, "USER bob");
  EXPECT_EQ(Slot().statusText, "before");
}

TEST_F(TakeFtpCommandTest, StatusTextMasksThePassword) {
  ts.Listen();
  // Two calls take the two lines in order. The second shows that masking applies to PASS alone,
  // since the name after USER stays readable.
  Slot().commandBuffer = "PASS hunter2\rUSER Ann\r";
  TakeFtpCommand(ts.server, 0);
  EXPECT_EQ(Slot().statusText.find("hunter2"), std::string::npos);
  EXPECT_NE(Slot().statusText.find(" - PASS ********"), std::string::npos) << Slot().statusText;
  TakeFtpCommand(ts.server, 0);
  EXPECT_NE(Slot().statusText.find(" - USER Ann"), std::string::npos) << Slot().statusText;
}

// However a hostile client combines dots, control bytes, slashes and
// backslashes, the cleaned argument holds no "..", and a path built from it
// never holds a ".." component.
TEST_F(TakeFtpCommandTest, NoCleanedArgumentClimbsAboveTheRoot) {
  const std::string kAttempts[] = {
      "../../etc/passwd", "..\\..\\etc", "....//....//x", ".../...", "\\..\\x", "/../x",
      "a\\\x01.\x01.\x01.\x01\\x", "a\\.\x01.\\x", "a\\\x01.\x01.\\x", ". .\\. .", "..\x01..\\x",
      "a\\\x7F.\x7F.\x7F.\\b", "\\\\..\\\\..", "x\\.\xFF.\\y",
  };
  ts.Listen();
  // A current directory below the root gives a parent step somewhere to climb from, so both the
  // account root and this directory take part in the resolved path.
  Slot().currentDir = "\\pub\\";
  Slot().rootDir = "ftproot";
  for (const std::string& attempt : kAttempts) {
    Slot().commandBuffer = "DELE " + attempt + "\r";
    FtpCommand command = TakeFtpCommand(ts.server, 0);
    EXPECT_EQ(command.argument.find(".."), std::string::npos) << attempt;
    FtpPath path = ResolveFtpPath(Slot(), command.argument);
    // The path must be accepted and not merely refused, which shows that the cleaning has already
    // removed every climbing part.
    EXPECT_FALSE(path.refused) << attempt;
    EXPECT_FALSE(HoldsParentComponent(path.belowRoot)) << attempt;
    // The backslash belongs to the prefix, because "ftproot" alone would also match a neighbour
    // such as "ftproot2".
    EXPECT_EQ(path.full.rfind("ftproot\\", 0), 0u) << attempt;
  }
}

}  // namespace
}  // namespace tarnwick::testing
