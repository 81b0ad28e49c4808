// The pure text pieces of request handling: HTTP dates, percent-escapes,
// header lookup and byte ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_range.h"
#include "http/http_date.h"
#include "http/percent_decoding.h"
#include "http/request_headers.h"

namespace tarnwick {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    std::int64_t seconds;
    std::string_view text;
  };
  // The -1 row lies before the epoch, where division that rounds toward zero would pick the wrong
  // day. It has to become day -1, second 86399, which prints as 23:59:59.
  const Case kCases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  // leap day of a year divisible by 400
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},  // 2100 has none
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {253402300800, "Fri, 31 Dec 9999 23:59:59 GMT"},  // beyond four digits: the last one
  };
  for (const Case& c : kCases) EXPECT_EQ(FormatHttpDate(c.seconds), c.text) << c.seconds;
}

// The whole text has to match one form: a trailing space, a missing zone, a one-digit day or
// different letter case makes the parser return false.
TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  struct Case {
    std::string_view text;
    bool valid;
    std::int64_t seconds;
  };
  // The weekday name is not checked against the date: 16 November 1994 was a Wednesday and 1
  // January 2030 is a Tuesday, yet the rows naming Thu and Monday parse. In the form without a
  // zone a one-digit day is padded with a space, hence the two spaces before 6.
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Thu Nov 16 08:49:37 1994", true, 784975777},
      {"Monday, 01-Jan-30 00:00:00 GMT", true, 1893456000},  // two digits below 70: 20yy
      {"Tue, 29 Feb 2028 12:00:00 GMT", true, 1835438400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
      {"Sun, 06 Nov 1994 08:49:37", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
      {"sun, 06 nov 1994 08:49:37 gmt", false, 0},
      {"Sun, 31 Apr 1994 08:49:37 GMT", false, 0},
      {"Sun, 29 Feb 2100 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", false, 0},
      {"784111777", false, 0},
      {"", false, 0},
  };
  for (const Case& c : kCases) {
    std::int64_t seconds = 0;
    EXPECT_EQ(ParseHttpDate(c.text, seconds), c.valid) << c.text;
    // For refused text just the return value counts; what is left in seconds is not pinned down.
    if (c.valid) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
  // What is written is read back.
  for (std::int64_t seconds : {0LL, 784111777LL, 1767225599LL, 4107542400LL}) {
    // Zero is one of the inputs, so starting at -1 exposes a parser that returns true without
    // storing a result.
    std::int64_t back = -1;
    EXPECT_TRUE(ParseHttpDate(FormatHttpDate(seconds), back));
    EXPECT_EQ(back, seconds);
  }
}

TEST(PercentDecoding, DecodesEachEscapeOnceAndRefusesBrokenOnes) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string_view decoded;
  };
  // An escaped slash or dot turns into the real character, so a check for ".." has to look at the
  // decoded text. A plus sign stays a plus. In "/%%41" the first percent sign has no hex digits
  // after it, so the text is refused rather than searched for a later escape.
  const Case kCases[] = {
      {"/my%20notes.txt", true, "/my notes.txt"},
      {"/%2e%2E%2f%5C", true, "/../\\"},
      {"/%252e", true, "/%2e"},  // once: the result is a name, not a dot
      {"/a+b", true, "/a+b"},
      {std::string_view("%00x", 4), true, std::string_view("\0x", 2)},
      {"%C3%A9", true, "\xC3\xA9"},
      {"/plain", true, "/plain"},
      {"/100%", false, ""},
      {"/%2", false, ""},
      {"/%zz", false, ""},
      {"/%%41", false, ""},
      {"/%4g", false, ""},
  };
  for (const Case& c : kCases) {
    std::string decoded;
    EXPECT_EQ(PercentDecode(c.text, decoded), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(decoded, c.decoded) << c.text;
    }
  }
  // The percent sign itself is escaped to %25, so decoding gives back the original name, while
  // slashes stay as separators.
  EXPECT_EQ(PercentEncodePath("/my docs/100%/"), "/my%20docs/100%25/");
  EXPECT_EQ(PercentEncodePath("/a-b_c.d~!$&'()*+,;=:@/"), "/a-b_c.d~!$&'()*+,;=:@/");
  // CR and LF are escaped, so they cannot end a header line. The byte 0xE9 is negative where char
  // is signed and must still give exactly two hex digits.
  EXPECT_EQ(PercentEncodePath("\r\n<\"\xE9"), "%0D%0A%3C%22%E9");
}

TEST(RequestHeaders, MatchesANameOnlyAtALineStartOfTheHeaderBlock) {
  struct Case {
    std::string_view request;
    bool found;
    std::string_view value;
  };
  // An empty value still counts as found, so callers need the return value to tell it from a
  // missing header. A space before the colon prevents a match, whereas blanks around the value are
  // trimmed.
  const Case kCases[] = {
      {"GET / HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n", true, "bytes=1-2"},
      {"GET / HTTP/1.1\r\nrAnGe:bytes=1-2\r\n\r\n", true, "bytes=1-2"},
      {"GET / HTTP/1.1\r\nRange: \t bytes=1-2 \t\r\n\r\n", true, "bytes=1-2"},
      {"GET / HTTP/1.1\nRange: a\nRange: b\n\n", true, "a"},  // bare LF; the first one counts
      {"GET / HTTP/1.1\r\nRange:\r\n\r\n", true, ""},
      {"GET / HTTP/1.1\r\nX-Range: bytes=1-2\r\n\r\n", false, ""},
      {"GET / HTTP/1.1\r\nX: a Range: bytes=1-2\r\n\r\n", false, ""},
      {"GET / HTTP/1.1\r\nRange : bytes=1-2\r\n\r\n", false, ""},
      {"GET /Range: HTTP/1.1\r\n\r\n", false, ""},  // the request line is no header
      {"GET / HTTP/1.1\r\n\r\nRange: bytes=1-2\r\n\r\n", false, ""},  // after the header block
      {"Range: bytes=1-2\r\n\r\n", false, ""},
  };
  for (const Case& c : kCases) {
    std::string_view value;
    EXPECT_EQ(FindHeaderValue(c.request, "Range", value), c.found) << c.request;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.request;
    }
  }
}

// Two kinds of refusal are kept apart: a value that is malformed or lists several ranges counts as
// the whole file, while a well-formed range that covers no byte is unsatisfiable.
TEST(ByteRange, OneRangeInEachFormClampedToTheFile) {
  constexpr auto kWhole = RangeKind::kWholeFile;
  constexpr auto kPart = RangeKind::kPartial;
  constexpr auto kNone = RangeKind::kUnsatisfiable;
  struct Case {
    std::string_view value;
    std::int64_t length;
    RangeKind kind;
    // Both offsets count from 0 and are inclusive, so 2-5 means four bytes and the last byte of a
    // 10-byte file is 9.
    std::int64_t first, last;
  };
  // A suffix counts back from the end: -3 of 10 bytes starts at 10 - 3 = 7. A start equal to the
  // length is already past the last byte, and an empty file cannot satisfy even a suffix. Numbers
  // too big for 64 bits must act as very large ones instead of wrapping round to a small offset.
  const Case kCases[] = {
      {"bytes=2-5", 10, kPart, 2, 5},
      {"bytes=0-0", 10, kPart, 0, 0},
      {"bytes=9-9", 10, kPart, 9, 9},
      {"bytes=7-", 10, kPart, 7, 9},
      {"bytes=8-100", 10, kPart, 8, 9},                       // an end past the file: its last byte
      {"bytes=0-99999999999999999999999", 10, kPart, 0, 9},   // beyond 64 bits too
      {"bytes=-3", 10, kPart, 7, 9},
      {"bytes=-30", 10, kPart, 0, 9},                         // a suffix longer than the file: all of it
      {"BYTES= 2-5 ", 10, kPart, 2, 5},
      {"bytes=10-", 10, kNone, 0, 0},
      {"bytes=10-20", 10, kNone, 0, 0},
      {"bytes=99999999999999999999999-", 10, kNone, 0, 0},
      {"bytes=-0", 10, kNone, 0, 0},
      {"bytes=0-", 0, kNone, 0, 0},
      {"bytes=-5", 0, kNone, 0, 0},
      {"bytes=1-2,4-5", 10, kWhole, 0, 0},                    // several ranges
      {"bytes=1-2,", 10, kWhole, 0, 0},
      {"bytes=5-2", 10, kWhole, 0, 0},                        // malformed ones
      {"bytes=-", 10, kWhole, 0, 0},
      {"bytes=", 10, kWhole, 0, 0},
      {"bytes=a-b", 10, kWhole, 0, 0},
      {"bytes=+1-2", 10, kWhole, 0, 0},
      {"bytes=1 - 2", 10, kWhole, 0, 0},
      {"bytes=--3", 10, kWhole, 0, 0},
      {"bytes 1-2", 10, kWhole, 0, 0},
      {"items=1-2", 10, kWhole, 0, 0},
      {"", 10, kWhole, 0, 0},
  };
  for (const Case& c : kCases) {
    ByteRange range = ParseByteRange(c.value, c.length);
    EXPECT_EQ(range.kind, c.kind) << c.value;
    // The offsets have a meaning for a partial range alone, so the zeros in the other rows are
    // fillers and are not compared.
    if (c.kind == kPart) {
      EXPECT_EQ(range.first, c.first) << c.value;
    }
    if (c.kind == kPart) {
      EXPECT_EQ(range.last, c.last) << c.value;
    }
  }
}

}  // namespace
}  // namespace tarnwick
