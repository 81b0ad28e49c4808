#include "ftp/permission_letter.h"

#include <array>

#include "host/ascii_text.h"

namespace tarnwick {
namespace {

struct VerbRule {
  std::string_view verb;
  PermissionRule rule;
};

constexpr std::array<VerbRule, 11> kRules = {{
    {"RETR", {'r', "550 "}},
    {"SIZE", {'r', "550 "}},
    {"STOR", {'w', "553 "}},
    {"APPE", {'w', "553 "}},
    {"MKD", {'w', "553 "}},
    {"XMKD", {'w', "553 "}},
    {"DELE", {'d', "550 "}},
    {"RMD", {'d', "550 "}},
    {"XRMD", {'d', "550 "}},
    {"RNFR", {'n', "550 "}},
    {"RNTO", {'n', "550 "}},
}};

}  // namespace

PermissionRule PermissionFor(std::string_view verb) {
  for (const VerbRule& r : kRules) {
    if (r.verb == verb) return r.rule;
  }
  return {};
}

bool IsPermitted(std::string_view permissions, std::string_view verb) {
  PermissionRule rule = PermissionFor(verb);
  if (rule.letter == 0) return true;
  for (char c : permissions) {
    if (LowerByte(c) == rule.letter) return true;
  }
  return false;
}

}  // namespace tarnwick
