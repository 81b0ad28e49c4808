// PLACEHOLDER: replaced by the real implementation of this module.
#include "ftp/short_dos_name.h"
namespace tarnwick {
std::string ShortDosName(std::string_view text) { return std::string(text); }
}  // namespace tarnwick
