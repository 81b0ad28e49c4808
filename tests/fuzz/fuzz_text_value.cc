// TextValue and the integer conversion on arbitrary text: the value is a
// number or a ConversionError, and a converted 16-bit value is in range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    double value = tarnwick::TextValue(text);
    if (std::isnan(value)) std::abort();
    try {
      std::int16_t stored = tarnwick::RoundToInteger<std::int16_t>(value);
      if (std::fabs(static_cast<double>(stored) - value) > 0.5) std::abort();
    } catch (const tarnwick::ConversionError&) {
      if (std::fabs(value) < 32767) std::abort();
    }
    std::string bytes = tarnwick::TextToIpBytes(text);
    if (!bytes.empty() && bytes.size() != 4) std::abort();
  } catch (const tarnwick::ConversionError&) {
  }
  return 0;
}
