// Small pure helpers shared by the socket layer and the servers: repeated
// text replacement, dotted addresses and address bytes, the byte halves of a
// 16-bit register value, the clock value of idle deadlines, and the two
// conversions between numbers and text that every message and setting uses.
// Texts are byte strings; every byte value passes unchanged.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "net/conversion_error.h"

namespace tarnwick {

// Every occurrence of `find` replaced, rescanning from the start after each
// replacement, so an occurrence that a replacement creates is replaced too
// (".." removed from "x.....y" gives "x.y"). Linear in the text's length.
// `find` must not be empty and `replacement` must not contain `find`.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement);

// The four bytes of `address` (byte 1 first) as dotted decimal text.
std::string IpToText(std::string_view address);
// The same of an address held as four bytes.
inline std::string IpToText(const std::array<std::uint8_t, 4>& address) {
  return IpToText(std::string_view(reinterpret_cast<const char*>(address.data()), address.size()));
}

// The four address bytes of a dotted text, or the empty string when it has
// fewer than three dots. Throws ConversionError for a part outside 0 to 255.
std::string TextToIpBytes(std::string_view text);

int HighByte(std::int16_t value);  // bits 8 to 15, 0 to 255
int LowByte(std::int16_t value);   // bits 0 to 7, 0 to 255
// high * 256 + low read as a signed 16-bit number; throws ConversionError
// when a part lies outside 0 to 255.
std::int16_t MakeWord(int high, int low);

// The clock value hours * 100 + minutes of the time of day plus `minutes`
// minutes, carried into the hour once (23:58 plus 5 gives 3).
std::int32_t MinuteOfDay(const Clock& clock, std::int16_t minutes);
// The same for a time of day already read, in seconds since midnight.
std::int32_t MinuteOfDay(double secondsSinceMidnight, std::int16_t minutes);

// Decimal digits with "-" before a negative number and one blank before any
// other: 5 gives " 5", -12 gives "-12".
std::string NumberText(std::int64_t value);
// The same digits without the blank in front of a number that is not negative.
std::string PlainDigits(std::int64_t value);
// NumberText and PlainDigits appended to `text`, for a text rebuilt often.
void AppendNumberText(std::string& text, std::int64_t value);
void AppendPlainDigits(std::string& text, std::int64_t value);

// The value of the number at the start of `text`: decimal with an optional
// exponent E or D, &H hexadecimal, &O or & octal. Blanks, tabs, CR and LF are
// skipped before and inside a decimal number. No number gives 0. Throws
// ConversionError when the exponent is too large for a double.
double TextValue(std::string_view text);

// The one integer conversion every stored number goes through: nearest
// integer, an exact half to the even neighbour; ConversionError outside the
// range of Int.
template <typename Int>
Int RoundToInteger(double value) {
  double rounded = std::nearbyint(value);  // default rounding: ties to even
  // max + 1 is a power of two, so the bound is exact for every width.
  if (!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        rounded < static_cast<double>(std::numeric_limits<Int>::max()) + 1.0)) {
    throw ConversionError("Overflow");
  }
  return static_cast<Int>(rounded);
}

}  // namespace tarnwick
