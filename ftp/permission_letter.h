// The permission letters of the FTP accounts: which letter a command needs
// and the reply code that refuses it when the account lacks the letter.
#pragma once

#include <string_view>

namespace tarnwick {

struct PermissionRule {
  char letter = 0;              // 0: the command needs no letter
  std::string_view replyCode;   // "550 " or "553 "
};

// r: RETR SIZE; w: STOR APPE MKD XMKD (refused with 553); d: DELE RMD XRMD;
// n: RNFR RNTO. Any other verb needs no letter.
PermissionRule PermissionFor(std::string_view verb);
// Whether `permissions` holds the rule's letter, without regard to case
// (always true for a verb that needs none).
bool IsPermitted(std::string_view permissions, std::string_view verb);

}  // namespace tarnwick
