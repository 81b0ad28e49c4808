#include "net/text_helpers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "host/ascii_text.h"

namespace tarnwick {
namespace {

bool IsSkippedInNumber(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  c = UpperByte(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double RadixValue(std::string_view digits, int radix) {
  double value = 0;
  for (char c : digits) {
    int d = radix == 16 ? HexDigit(c) : (c >= '0' && c <= '7' ? c - '0' : -1);
    if (d < 0) break;
    value = value * radix + d;
  }
  return value;
}

int AddressByte(std::string_view part) {
  double value = std::nearbyint(TextValue(part));
  if (!(value >= 0 && value <= 255)) throw ConversionError("Illegal function call: address part out of range");
  return static_cast<int>(value);
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
  // Moves characters from the pending input onto the result; whenever the
  // result ends with `find`, that is the leftmost occurrence of the text as
  // rescanned from the start (the result before it holds none), so it is
  // replaced and the replacement is pushed back onto the input, where it may
  // join its neighbours into a new occurrence.
  if (find.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::string pending(text.rbegin(), text.rend());  // next character at the back
  while (!pending.empty()) {
    result.push_back(pending.back());
    pending.pop_back();
    if (result.size() >= find.size() &&
        std::string_view(result).substr(result.size() - find.size()) == find) {
      result.resize(result.size() - find.size());
      pending.append(replacement.rbegin(), replacement.rend());
    }
  }
  return result;
}

std::string IpToText(std::string_view address) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    unsigned value = i < address.size() ? static_cast<unsigned char>(address[i]) : 0;
    if (i > 0) text += '.';
    text += std::to_string(value);
  }
  return text;
}

std::string TextToIpBytes(std::string_view text) {
  std::string bytes;
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return "";
    bytes.push_back(static_cast<char>(AddressByte(rest.substr(0, dot + 1))));
    rest = rest.substr(dot + 1);
  }
  bytes.push_back(static_cast<char>(AddressByte(rest)));
  return bytes;
}

int HighByte(std::int16_t value) { return (static_cast<std::uint16_t>(value) >> 8) & 0xFF; }
int LowByte(std::int16_t value) { return static_cast<std::uint16_t>(value) & 0xFF; }

std::int16_t MakeWord(int high, int low) {
  if (high < 0 || high > 255 || low < 0 || low > 255) throw ConversionError("Illegal function call: byte out of range");
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(high * 256 + low));
}

std::int32_t MinuteOfDay(const Clock& clock, std::int16_t minutes) {
  return MinuteOfDay(clock.SecondsSinceMidnight(), minutes);
}

std::int32_t MinuteOfDay(double secondsSinceMidnight, std::int16_t minutes) {
  // The hours and minutes of the hh:mm:ss time of day, taken from the
  // seconds since midnight it is written from (no text to read back).
  auto whole = static_cast<std::int32_t>(std::floor(secondsSinceMidnight));
  std::int32_t h = whole / 3600;
  std::int32_t m = whole / 60 % 60 + minutes;
  if (m > 59) {
    h += 1;
    m -= 60;
  }
  if (h == 24) h = 0;
  return h * 100 + m;
}

void AppendPlainDigits(std::string& text, std::int64_t value) {
  // Written backwards into a buffer of its own: this runs for every chunk
  // of a transfer, and a plain loop costs a fraction of a general
  // conversion.
  char digits[20];
  char* const end = digits + sizeof digits;
  char* first = end;
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text.push_back('-');
  text.append(first, static_cast<std::size_t>(end - first));
}

void AppendNumberText(std::string& text, std::int64_t value) {
  if (value >= 0) text.push_back(' ');
  AppendPlainDigits(text, value);
}

std::string NumberText(std::int64_t value) {
  std::string text;
  AppendNumberText(text, value);
  return text;
}

std::string PlainDigits(std::int64_t value) {
  std::string text;
  AppendPlainDigits(text, value);
  return text;
}

double TextValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSkippedInNumber(text[i])) ++i;
  if (i < text.size() && text[i] == '&') {
    std::string_view rest = text.substr(i + 1);
    if (!rest.empty() && UpperByte(rest[0]) == 'H') return RadixValue(rest.substr(1), 16);
    if (!rest.empty() && UpperByte(rest[0]) == 'O') return RadixValue(rest.substr(1), 8);
    return RadixValue(rest, 8);
  }
  // Gather the parts of a decimal number, skipping blanks between its
  // characters, then convert the normalised form with from_chars, which
  // (unlike strtod) never reads a decimal comma from the process's locale;
  // the console sets the locale from the environment.
  auto next = [&]() -> char {
    while (i < text.size() && IsSkippedInNumber(text[i])) ++i;
    return i < text.size() ? text[i] : '\0';
  };
  bool negative = false;
  char c = next();
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++i;
  }
  std::string integerDigits, fractionDigits;
  while (IsDigit(c = next())) {
    integerDigits += c;
    ++i;
  }
  if (c == '.') {
    ++i;
    while (IsDigit(c = next())) {
      fractionDigits += c;
      ++i;
    }
  }
  if (integerDigits.empty() && fractionDigits.empty()) return 0;
  bool exponentNegative = false;
  std::string exponentDigits;
  c = UpperByte(next());
  if (c == 'E' || c == 'D') {
    std::size_t save = i;
    ++i;
    c = next();
    if (c == '+' || c == '-') {
      exponentNegative = c == '-';
      ++i;
    }
    while (IsDigit(c = next())) {
      exponentDigits += c;
      ++i;
    }
    if (exponentDigits.empty()) i = save;  // a letter without digits ends the number
  }

  std::string number = negative ? "-" : "";
  number += integerDigits.empty() ? "0" : integerDigits;
  if (!fractionDigits.empty()) number += "." + fractionDigits;
  if (!exponentDigits.empty()) number += (exponentNegative ? "e-" : "e") + exponentDigits;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the decimal position of the
    // first significant digit tells which. Too small reads as zero.
    std::int64_t magnitude = 0;
    std::size_t firstInteger = integerDigits.find_first_not_of('0');
    if (firstInteger != std::string::npos) {
      magnitude = static_cast<std::int64_t>(integerDigits.size() - firstInteger);
    } else {
      std::size_t firstFraction = fractionDigits.find_first_not_of('0');
      if (firstFraction == std::string::npos) return 0;
      magnitude = -static_cast<std::int64_t>(firstFraction);
    }
    std::int64_t exponent = 0;
    for (char d : exponentDigits) {
      if (exponent < 100000) exponent = exponent * 10 + (d - '0');  // far past any double's range
    }
    magnitude += exponentNegative ? -exponent : exponent;
    if (magnitude > 0) throw ConversionError("Overflow");
    return negative ? -0.0 : 0.0;
  }
  return value;
}

}  // namespace tarnwick
