/*
 * Turns the text of a range request into inclusive positions within a file of known length.
 * ParseByteRange narrows the value step by step (unit, single range, blanks, dash), and a
 * malformed step falls back to the default whole-file result. Only a well-formed range that covers
 * no byte is reported as unsatisfiable.
 */
#include "http/byte_range.h"

#include <cstddef>
#include <limits>
#include <string_view>

#include "host/ascii_text.h"

namespace tarnwick {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// A number of one or more digits, the whole of `text`; a number too large
// for 64 bits counts as the largest one, which lies past any file.
bool ReadNumber(std::string_view text, std::int64_t& number) {
  if (text.empty()) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::int64_t digit = c - '0';
    // The test comes before the multiplication, so the product cannot overflow. Once the number is
    // kLargest it fails the test for each further digit and stays there.
    number = number > (kLargest - digit) / 10 ? kLargest : number * 10 + digit;
  }
  return true;
}

bool IsBytesUnit(std::string_view unit) {
  constexpr std::string_view kUnit = "bytes";
  if (unit.size() != kUnit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (LowerByte(unit[i]) != kUnit[i]) return false;
  }
  return true;
}

}  // namespace

ByteRange ParseByteRange(std::string_view value, std::int64_t length) {
  ByteRange whole;
  std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || !IsBytesUnit(value.substr(0, equals))) return whole;
  std::string_view rangeText = value.substr(equals + 1);
  if (rangeText.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  std::size_t first = rangeText.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return whole;
  rangeText = rangeText.substr(first, rangeText.find_last_not_of(kBlanks) - first + 1);
  std::size_t dash = rangeText.find('-');
  if (dash == std::string_view::npos) return whole;

  std::int64_t start = 0, end = 0;
  ByteRange range;
  range.kind = RangeKind::kPartial;
  if (dash == 0) {
    // The last `end` bytes.
    if (!ReadNumber(rangeText.substr(1), end)) return whole;
    if (end == 0 || length <= 0) return {RangeKind::kUnsatisfiable, 0, 0};
    // For "bytes=-500" and 2000 bytes this gives 1500 to 1999.
    range.first = end >= length ? 0 : length - end;
    range.last = length - 1;
    return range;
  }
  if (!ReadNumber(rangeText.substr(0, dash), start)) return whole;
  std::string_view endText = rangeText.substr(dash + 1);
  if (endText.empty()) {
    // An open end takes the largest value, and the cut to length - 1 below turns it into the last
    // byte.
    end = kLargest;
  } else if (!ReadNumber(endText, end) || end < start) {
    return whole;
  }
  // An empty file ends here too, since start is at least 0.
  if (start >= length) return {RangeKind::kUnsatisfiable, 0, 0};
  range.first = start;
  range.last = end >= length ? length - 1 : end;
  return range;
}

}  // namespace tarnwick
