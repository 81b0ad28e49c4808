/*
 * One table ties a verb to its letter and refusal code; the permission test looks the verb up
 * there and then searches the account's letters for that letter.
 */
#include "ftp/permission_letter.h"

#include <array>

#include "ftp/ftp_replies.h"
#include "host/ascii_text.h"

namespace tarnwick {
namespace {

struct VerbRule {
  std::string_view verb;
  PermissionRule rule;
};

// The letters must be lower case, since only the account's letters are lowered before comparing:
// "RW" allows STOR because 'W' becomes 'w'.
constexpr std::array<VerbRule, 12> kRules = {{
    {"RETR", {'r', kCodeFileUnavailable}},
    {"SIZE", {'r', kCodeFileUnavailable}},
    {"MDTM", {'r', kCodeFileUnavailable}},
    {"STOR", {'w', kCodeNameNotAllowed}},
    {"APPE", {'w', kCodeNameNotAllowed}},
    {"MKD", {'w', kCodeNameNotAllowed}},
    {"XMKD", {'w', kCodeNameNotAllowed}},
    {"DELE", {'d', kCodeFileUnavailable}},
    {"RMD", {'d', kCodeFileUnavailable}},
    {"XRMD", {'d', kCodeFileUnavailable}},
    {"RNFR", {'n', kCodeFileUnavailable}},
    {"RNTO", {'n', kCodeFileUnavailable}},
}};

}  // namespace

PermissionRule PermissionFor(std::string_view verb) {
  for (const VerbRule& r : kRules) {
    if (r.verb == verb) return r.rule;
  }
  // The empty rule has letter 0, which IsPermitted takes as allowed.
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
