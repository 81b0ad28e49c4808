/*
 * Checks two lookups of the FTP code against tables: ErrorText turns a file error code into text,
 * and PermissionFor names the letter a command needs and the reply code that goes with it.
 * IsPermitted is then tested with letter strings built from that same rule.
 */
#include <gtest/gtest.h>

#include "ftp/permission_letter.h"
#include "ftp/error_text.h"

namespace tarnwick {
namespace {

TEST(ErrorTextTest, NamesEveryCodeAndNumbersTheRest) {
  struct Case {
    FileErrorCode code;
    std::string_view text;
  };
  // Codes without a text of their own fall back to their number. A blank precedes 53 and 0, while
  // the minus sign of -2 takes its place.
  const Case kCases[] = {
      {57, "Device I/O error"},    {58, "File already exists"},     {61, "Disk full"},
      {64, "Bad file name"},       {67, "Too many files"},          {68, "Device unavailable"},
      {70, "Permission denied"},   {71, "Disk not ready"},          {72, "Disk-media error"},
      {74, "Rename across disks"}, {75, "Path/File access error"}, {76, "Path not found"},
      {53, "Unknown problem code 53"}, {0, "Unknown problem code 0"}, {-2, "Unknown problem code-2"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

TEST(PermissionLetterTest, EachCommandNeedsItsLetterInEitherCase) {
  struct Case {
    std::string_view verb;
    char letter;
    std::string_view replyCode;
  };
  // Verbs match in capitals only: "rnfr" gets letter 0, which permits it without any letter, so
  // the verb must be in upper case before the lookup.
  const Case kCases[] = {
      {"RETR", 'r', "550 "}, {"SIZE", 'r', "550 "}, {"STOR", 'w', "553 "}, {"APPE", 'w', "553 "},
      {"MKD", 'w', "553 "},  {"XMKD", 'w', "553 "}, {"DELE", 'd', "550 "}, {"RMD", 'd', "550 "},
      {"XRMD", 'd', "550 "}, {"RNFR", 'n', "550 "}, {"RNTO", 'n', "550 "}, {"LIST", 0, ""},
      {"CWD", 0, ""},        {"PORT", 0, ""},       {"", 0, ""},           {"rnfr", 0, ""},
  };
  for (const Case& c : kCases) {
    PermissionRule rule = PermissionFor(c.verb);
    EXPECT_EQ(rule.letter, c.letter) << c.verb;
    EXPECT_EQ(rule.replyCode, c.replyCode) << c.verb;
    if (c.letter == 0) {
      EXPECT_TRUE(IsPermitted("", c.verb)) << c.verb;
      continue;
    }
    // For 'r' this gives 'R'. The x and y put around it below show that the letter counts at any
    // position.
    std::string lower(1, c.letter), upper(1, static_cast<char>(c.letter - 'a' + 'A'));
    EXPECT_TRUE(IsPermitted(lower, c.verb)) << c.verb;
    EXPECT_TRUE(IsPermitted("x" + upper + "y", c.verb)) << c.verb;
    EXPECT_FALSE(IsPermitted("", c.verb)) << c.verb;
    // Every other letter is not enough.
    std::string others;
    for (char l : std::string_view("rwdn")) {
      if (l != c.letter) others.push_back(l);
    }
    EXPECT_FALSE(IsPermitted(others, c.verb)) << c.verb;
  }
}

}  // namespace
}  // namespace tarnwick
