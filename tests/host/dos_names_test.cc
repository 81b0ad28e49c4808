/*
 * Checks a predicate that accepts 8.3 names and a function that turns a list of host names into
 * DOS names, index for index. The second is given whole lists because a name's alias depends on
 * its neighbours: names that shorten to the same basis are told apart by number. An empty string
 * in the result marks a host name that gets no DOS name.
 */
#include "host/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(DosNames, ValidShortNamesAreKeptAsWritten) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  // At most eight characters stand before the dot and three after it, so ABCDEFGH.IJK fits while
  // ABCDEFGHI and A.BCDE are each one too long. Letter case plays no part.
  const Case kCases[] = {
      {"README.TXT", true},   {"lower.txt", true},     {"MiXeD.Htm", true},    {"A", true},
      {"ABCDEFGH.IJK", true}, {"NOEXT", true},         {"12345678", true},     {"A-B_C$~1.!", true},
      {"ABCDEFGHI", false},   {"A.BCDE", false},       {"A.B.C", false},       {"A B.TXT", false},
      {".profile", false},    {"NAME.", false},        {"", false},            {"A+B.TXT", false},
      {"A,B", false},         {"A;B", false},          {"A=B", false},         {"A[1]", false},
      {"A|B", false},         {"A<B", false},          {"A\"B", false},        {"A:B", false},
      {"TAB\tX", false},      {"caf\xC3\xA9.txt", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsValidDosName(c.name), c.valid) << c.name;
}

TEST(DosNames, AliasesAreVfatStyleAndStable) {
  // Deliberately not sorted: the numbering follows the host names' byte
  // order, not the order the directory was read in.
  const std::vector<std::string> names = {
      "Long File Name.txt", "longfilename.txt", "README.TXT", "LONGFI~1.TXT", ".hidden", "lower.txt",
      "archive.tar.gz",     "+plus+.c",         "x.y.z",      "averylongname"};
  std::vector<std::string> dos = MakeDosNames(names);
  ASSERT_EQ(dos.size(), names.size());
  EXPECT_EQ(dos[0], "LONGFI~2.TXT");  // "L" < "l"; ~1 is taken by a real 8.3 name
  EXPECT_EQ(dos[1], "LONGFI~3.TXT");
  EXPECT_EQ(dos[2], "README.TXT");
  EXPECT_EQ(dos[3], "LONGFI~1.TXT");
  EXPECT_EQ(dos[4], "");  // hidden: no DOS name at all
  EXPECT_EQ(dos[5], "lower.txt");
  EXPECT_EQ(dos[6], "ARCHIV~1.GZ");
  // Each plus sign becomes an underscore, and the six characters of _PLUS_ leave just enough room
  // for ~1.
  EXPECT_EQ(dos[7], "_PLUS_~1.C");
  // Only the last dot starts the extension; the earlier one is dropped, which joins x and y.
  EXPECT_EQ(dos[8], "XY~1.Z");
  EXPECT_EQ(dos[9], "AVERYL~1");

  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> dosReversed = MakeDosNames(reversed);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(dosReversed[names.size() - 1 - i], dos[i]) << names[i];
  }
}

TEST(DosNames, AliasNumbersPastNineShortenTheBasis) {
  std::vector<std::string> names;
  // Two-digit numbers make byte order equal numeric order, so index i receives alias i + 1.
  for (int i = 10; i < 22; ++i) names.push_back("document number " + std::to_string(i) + ".txt");
  std::vector<std::string> dos = MakeDosNames(names);
  EXPECT_EQ(dos[0], "DOCUME~1.TXT");
  EXPECT_EQ(dos[8], "DOCUME~9.TXT");
  // The tail ~10 takes three characters, so the basis shrinks from six to five to stay within
  // eight.
  EXPECT_EQ(dos[9], "DOCUM~10.TXT");
  EXPECT_EQ(dos[11], "DOCUM~12.TXT");
}

}  // namespace
}  // namespace tarnwick
