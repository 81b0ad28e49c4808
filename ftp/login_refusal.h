// The refusal of FTP logins from an address that has failed too often:
// after loginfailures failed passwords within loginwindow seconds, every
// further PASS from that address is answered 530 without being checked,
// each only after logindelay seconds (the session waits in kRefusingLogin
// while the loop serves everyone else), until the window is over. The log
// says so once per window.
#pragma once

namespace tarnwick {

struct Server;

// Counts a failed password of the slot's client against its address, and
// logs the start of a refusal when this failure reaches the limit.
void CountLoginFailure(Server& server, int slot);
// Whether the slot's client is refused now; if so its PASS waits in
// kRefusingLogin for the delayed 530 and nothing is checked.
bool RefuseLoginFromAddress(Server& server, int slot);
// A pass of a slot in kRefusingLogin: nothing until the delay is over,
// then the 530 (with the three-failure limit of the session).
void AwaitLoginRefusal(Server& server, int slot);

}  // namespace tarnwick
