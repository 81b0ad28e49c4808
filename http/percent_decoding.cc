/*
 * Converts percent-escapes in both directions, byte by byte and with no notion of a character set.
 */
#include "http/percent_decoding.h"

namespace tarnwick {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kPathPunctuation = "/-._~!$&'()*+,;=:@";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool StaysInPath(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kPathPunctuation.find(c) != std::string_view::npos;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& decoded) {
  // Clearing comes first, so `text` must not be a view into `decoded`.
  decoded.clear();
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // A digit missing at the end counts as -1, so "%4" as the last two characters fails instead of
    // reading past the view.
    int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/".
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string PercentEncodePath(std::string_view path) {
  std::string encoded;
  encoded.reserve(path.size());
  for (char c : path) {
    if (StaysInPath(c)) {
      encoded += c;
      continue;
    }
    // Where char is signed, byte 0xE9 would be negative and give a negative index; unsigned, it
    // gives 14 and 9, hence "%E9".
    auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHexDigits[byte >> 4];
    encoded += kHexDigits[byte & 0x0F];
  }
  return encoded;
}

}  // namespace tarnwick
