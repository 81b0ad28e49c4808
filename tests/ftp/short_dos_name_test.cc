#include "ftp/short_dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(ShortDosNameTest, RebuildsBackslashPathsAsDosNames) {
  struct Case {
    std::string text, expected;
  };
  const Case kCases[] = {
      // A single component, or a path with slashes, is never shortened.
      {"readme.txt", "readme.txt"},
      {"averylongfilename.text", "averylongfilename.text"},
      {"/pub/readme.txt", "/pub/readme.txt"},
      {"", ""},
      // One leading backslash goes; a second one stays and makes a path.
      {"\\readme.txt", "readme.txt"},
      {"\\", ""},
      {"\\\\x", "\\x"},
      {"\\\\", ""},
      // Paths with backslashes: components of 8.3, empty components dropped.
      {"pub\\averylongname.text", "\\pub\\averylon.tex"},
      {"\\pub\\docs\\", "\\pub\\docs"},
      {"pub\\\\docs", "\\pub\\docs"},
      {"x\\.profile", "\\x\\unnamed.pro"},
      {"dir\\name with space.txt", "\\dir\\name wit.txt"},
      // Control characters and codes above 173 are dropped; 32 and 173 pass.
      {"d\\a\tb.t\x01xt", "\\d\\ab.txt"},
      {"d\\a\xC8" "b", "\\d\\ab"},
      {"d\\\t\xC8", "\\d\\unnamed"},
      {"d\\\x1F \xAD\xAE", "\\d\\ \xAD"},
      // The first dot divides: further dots stay in the extension.
      {"d\\archive.tar.gz", "\\d\\archive.tar"},
      {"d\\a.b.c", "\\d\\a.b.c"},
      {"d\\name.", "\\d\\name"},
      // Dots brought together by the filter stay in the extension; the name
      // part never holds a dot, so no piece is "." or "..".
      {"d\\\x01.\x01.\x01.\x01", "\\d\\unnamed..."},
      {"d\\.\x01.", "\\d\\unnamed.."},
  };
  for (const Case& c : kCases) EXPECT_EQ(ShortDosName(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
