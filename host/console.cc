// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/console.h"
namespace tarnwick {
std::unique_ptr<Console> OpenTerminalConsole(bool) { return std::make_unique<MemoryConsole>(); }
std::string GlyphText(unsigned char code) { return std::string(1, static_cast<char>(code)); }
std::string GlyphLine(std::string_view text) { return std::string(text); }
}  // namespace tarnwick
