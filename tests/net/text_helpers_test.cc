/*
 * Checks the conversions between text, numbers, addresses and clock times, mostly with tables in
 * which a row pairs an input with its exact result. Values that cannot be represented must raise
 * ConversionError, while malformed text often just yields 0 or an empty string, and the tables
 * keep these two outcomes apart. The time of day comes from a FakeClock, so those results do not
 * depend on when the tests run. One test changes the numeric locale of the whole process and
 * relies on a guard object to put it back.
 */
#include "net/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/clock.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

// Builds the string byte by byte, so zeros and values above 127 can be listed as plain numbers
// without a literal ending early.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

TEST(ReplaceAllTest, RescansLikeTheRepeatedSearch) {
  struct Case {
    std::string_view text, find, replacement, expected;
  };
  // A replacement can take part in the next match: "aaab" turns into "aab", then "ab", then "b".
  // Likewise three backslashes shrink to two and then to one, while five dots lose two pairs and
  // keep one dot.
  const Case kCases[] = {
      {"a/b/c", "/", "\\", "a\\b\\c"},
      {"x.....y", "..", "", "x.y"},
      {"...", "..", "", "."},
      {"....", "..", "", ""},
      {"a..b", "..", "", "ab"},
      {"abc", "z", "y", "abc"},
      {"", "..", "", ""},
      {"aaab", "ab", "b", "b"},        // each replacement makes the next occurrence
      {"abab", "ab", "", ""},
      {"a\\\\\\b", "\\\\", "\\", "a\\b"},  // runs collapse
      {"1.2.3.4", ".", ",", "1,2,3,4"},
      {"xyz", "xyz", "", ""},
      {"ab", "abc", "", "ab"},         // find longer than the text
  };
  for (const Case& c : kCases) EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), c.expected) << c.text;
}

TEST(ReplaceAllTest, LongRunsOfDots) {
  // The repeated search shrinks a run of n dots by two at a time.
  for (std::size_t n : {0u, 1u, 2u, 3u, 10u, 11u, 100001u, 100002u}) {
    // The two extra characters become the letters at the ends, leaving a run of exactly n dots
    // between them, or none when n is 0.
    std::string text(n + 2, '.');
    text.front() = 'a';
    text.back() = 'b';
    EXPECT_EQ(ReplaceAll(text, "..", ""), n % 2 == 1 ? "a.b" : "ab") << n;
  }
}

TEST(AddressTest, IpToText) {
  struct Case {
    std::string bytes;
    std::string_view text;
  };
  const Case kCases[] = {
      {Bytes({192, 168, 1, 20}), "192.168.1.20"},
      {Bytes({0, 0, 0, 0}), "0.0.0.0"},
      {Bytes({10, 0, 0, 255}), "10.0.0.255"},
      {Bytes({255, 255, 255, 255}), "255.255.255.255"},
  };
  for (const Case& c : kCases) EXPECT_EQ(IpToText(c.bytes), c.text) << c.text;
}

TEST(AddressTest, TextToIpBytes) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // The first three dots separate the parts and the fourth part takes everything after them. A
  // part is read as a number up to the first character that does not fit, so "1:21" gives 1, and
  // an empty or non-numeric part gives 0. Text with fewer than three dots yields an empty string
  // instead of an exception.
  const Case kCases[] = {
      {"127.0.0.1", Bytes({127, 0, 0, 1})},
      {"1.2.3.4.5", Bytes({1, 2, 3, 4})},          // byte 4 reads "4.5", which rounds to 4
      {"1.2.3.5.5", Bytes({1, 2, 3, 6})},          // 5.5 rounds to 6
      {"10.0.0.1:21", Bytes({10, 0, 0, 1})},
      {"1..2.3", Bytes({1, 0, 2, 3})},
      {"...", Bytes({0, 0, 0, 0})},
      {"10 . 1 . 2 . 3", Bytes({10, 1, 2, 3})},
      {"a.b.c.d", Bytes({0, 0, 0, 0})},
      {"255.255.255.255", Bytes({255, 255, 255, 255})},
      {"1.2.3", ""},
      {"", ""},
      {"1234", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(TextToIpBytes(c.text), c.bytes) << c.text;
}

TEST(AddressTest, TextToIpBytesRefusesPartsOutsideAByte) {
  // The last text fails only through rounding: its fourth part is "255.5", which becomes 256. In
  // "1e9" the exponent counts, so that part is far too large.
  for (std::string_view text : {"256.1.1.1", "1.2.3.256", "-1.0.0.0", "1.2.3.1e9", "1.1.1.255.5"}) {
    EXPECT_THROW(TextToIpBytes(text), ConversionError) << text;
  }
}

TEST(WordTest, BytesAndWords) {
  EXPECT_EQ(MakeWord(0x10, 0x01), 0x1001);
  // The high byte carries the sign: 0x8000 as a signed 16-bit value is -32768.
  EXPECT_EQ(MakeWord(0x80, 0), -32768);
  EXPECT_EQ(MakeWord(0xFF, 0xFF), -1);
  EXPECT_EQ(MakeWord(0, 0), 0);
  EXPECT_EQ(LowByte(0x1234), 0x34);
  EXPECT_EQ(HighByte(0x1234), 0x12);
  EXPECT_EQ(LowByte(-1), 255);
  EXPECT_EQ(HighByte(-1), 255);
  EXPECT_EQ(HighByte(-32768), 0x80);
  for (auto [high, low] : {std::pair{256, 0}, {0, 256}, {-1, 0}, {0, -1}}) {
    EXPECT_THROW(MakeWord(high, low), ConversionError) << high << " " << low;
  }
}

TEST(MinuteOfDayTest, ClockValues) {
  struct Case {
    int hours, minutes;
    double seconds;
    std::int16_t add;
    std::int32_t expected;
  };
  // The result is hours times 100 plus minutes. 13:58 plus 5 gives 63 minutes, which carries to
  // 14:03, or 1403. Only one hour is carried, so 10:40 plus 90 gives 11 hours and 70 minutes, or
  // 1170. With -45, 12:30 ends at 1200 minus 15, or 1185.
  const Case kCases[] = {
      {13, 45, 10, 5, 1350},  {13, 58, 0, 5, 1403}, {23, 58, 0, 5, 3}, {9, 7, 59.9, 0, 907},
      {10, 0, 0, 60, 1100},   {23, 59, 0, 1, 0},    {0, 0, 0, 0, 0},   {10, 40, 0, 90, 1170},  // carried once
      {12, 30, 0, -45, 1185},  // a negative offset leaves minutes below 0
  };
  FakeClock clock;
  for (const Case& c : kCases) {
    clock.SetTimeOfDay(c.hours, c.minutes, c.seconds);
    EXPECT_EQ(MinuteOfDay(clock, c.add), c.expected) << c.hours << ":" << c.minutes << " + " << c.add;
  }
}

TEST(NumberTextTest, BlankBeforeNonNegative) {
  struct Case {
    std::int64_t value;
    std::string_view text, plain;
  };
  // INT64_MIN has no positive counterpart in 64 bits, so its digits cannot be had by simply
  // negating the value.
  const Case kCases[] = {
      {5, " 5", "5"},
      {0, " 0", "0"},
      {-12, "-12", "-12"},
      {-32768, "-32768", "-32768"},
      {32767, " 32767", "32767"},
      {2147483647, " 2147483647", "2147483647"},
      {-2147483648LL, "-2147483648", "-2147483648"},
      {5000000000LL, " 5000000000", "5000000000"},  // 64-bit file lengths
      {86399, " 86399", "86399"},
      {INT64_MAX, " 9223372036854775807", "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
    EXPECT_EQ(PlainDigits(c.value), c.plain) << c.value;
    // Starting with a bracket shows that both append functions keep the text already there.
    std::string appended = "[";
    AppendNumberText(appended, c.value);
    AppendPlainDigits(appended, c.value);
    EXPECT_EQ(appended, "[" + std::string(c.text) + std::string(c.plain)) << c.value;
  }
}

TEST(TextValueTest, Numbers) {
  struct Case {
    std::string_view text;
    double value;
  };
  // Blanks, tabs and line ends inside a decimal number are skipped, so "1 2" is 12, but they end a
  // number after &H. A bare & or &O means octal: "&17" is 8 plus 7, or 15. D works as an exponent
  // letter like E, and the number ends at the first character that cannot continue it.
  const Case kCases[] = {
      {"80", 80},
      {"  1e3x", 1000},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HFF00", 65280},
      {"&O17", 15},
      {"&17", 15},
      {"&H", 0},
      {"&H 1F", 0},       // no blanks inside &H numbers
      {"&18", 1},          // 8 is not an octal digit
      {"12.5.7", 12.5},
      {"1 2", 12},
      {"\t-\r\n4 2", -42},
      {"+7", 7},
      {".5", 0.5},
      {"5.", 5},
      {"2D2", 200},
      {"2d-1", 0.2},
      {"1.5E+2", 150},
      {"1 e 2", 100},
      {"3e", 3},          // an exponent letter without digits ends the number
      {"3e+", 3},
      {"1e-999", 0},      // too small is not an overflow
      {"", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"#80", 0},
      {"80 # remark", 80},
      {"-0", 0},
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(TextValue(c.text), c.value) << c.text;
}

TEST(TextValueTest, ExponentTooLargeIsAnOverflow) {
  // The largest double is about 1.8e308, so 1e308 is still read while 1e309 is not.
  for (std::string_view text : {"1e999", "1D400", "-1e309"}) EXPECT_THROW(TextValue(text), ConversionError) << text;
  EXPECT_DOUBLE_EQ(TextValue("1e308"), 1e308);
}

// Switches LC_NUMERIC to a locale whose decimal point is a comma (German),
// generating it with localedef in a temporary directory when the machine has
// none, and restores the previous locale afterwards.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied at once because the next setlocale call may overwrite the storage this
    // pointer refers to.
    previous_ = current ? current : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      std::string command = "localedef -i de_DE -f UTF-8 '" + directory_.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return;
      // The C library looks in LOCPATH for locales, so the second attempt below can find the one
      // just generated.
      setenv("LOCPATH", directory_.path().c_str(), 1);
      locpathSet_ = true;
      if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
    }
    // The locale's name is not taken as proof; the guard is active only when the decimal point
    // really is a comma.
    active_ = std::string(std::localeconv()->decimal_point) == ",";
  }
  // Runs before directory_ is destroyed, so the process has already left the generated locale by
  // then.
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
    if (locpathSet_) unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  testing::TempDirectory directory_;
  std::string previous_;
  bool locpathSet_ = false;
  bool active_ = false;
};

TEST(TextValueTest, ReadsADecimalPointWhateverTheLocale) {
  CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be set up";
  EXPECT_DOUBLE_EQ(TextValue("80.5"), 80.5);
  EXPECT_DOUBLE_EQ(TextValue("1.5E+2"), 150);
  // The comma ends the number even while it is the locale's own decimal point.
  EXPECT_DOUBLE_EQ(TextValue("12,5"), 12);
  EXPECT_EQ(RoundToInteger<std::int16_t>(TextValue("81.5")), 82);
}

TEST(RoundToIntegerTest, NearestWithTiesToEven) {
  struct Case {
    double value;
    std::int16_t expected;
  };
  // At a tie the even neighbour wins, so 80.5 gives 80 and 81.5 gives 82. -32768.5 is still
  // accepted because its even neighbour is the lowest 16-bit value.
  const Case kCases[] = {
      {2.5, 2},   {3.5, 4},   {80.5, 80},     {81.5, 82},      {-2.5, -2},      {-3.5, -4},    {0.49999, 0},
      {2.51, 3},  {-0.5, 0},  {32767.4, 32767}, {-32768.5, -32768}, {32766.5, 32766}, {1e-300, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(RoundToInteger<std::int16_t>(c.value), c.expected) << c.value;
}

TEST(RoundToIntegerTest, OverflowOutsideTheWidth) {
  // 32767.5 is a tie whose even neighbour is 32768, one too many, and -32768.6 rounds to -32769.
  // NaN has no nearest integer and is refused too.
  for (double value : {32767.5, 32768.0, -32768.6, -32769.0, 1e300, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    EXPECT_THROW(RoundToInteger<std::int16_t>(value), ConversionError) << value;
  }
  EXPECT_EQ(RoundToInteger<std::int32_t>(2147483647.4), 2147483647);
  EXPECT_THROW(RoundToInteger<std::int32_t>(2147483647.5), ConversionError);
  EXPECT_EQ(RoundToInteger<std::int64_t>(5e9), 5000000000LL);
  EXPECT_THROW(RoundToInteger<std::int64_t>(9.3e18), ConversionError);
}

}  // namespace
}  // namespace tarnwick
