// The one error that conversions throw: a number that does not fit the
// integer it is stored in, a byte outside 0 to 255, an exponent too large for
// a double. A slot step that runs an operation catches it, abandons the rest
// of that operation and goes on; during start-up it ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick {

class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace tarnwick
