// FTP account passwords: a stored value that is a crypt(3) hash ($y$, $6$,
// $5$ ... as libcrypt reads them) is checked with libcrypt; any other value
// is compared as written.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Whether `stored` holds a hash that libcrypt can check (hashes once).
bool IsPasswordHash(std::string_view stored);
// Whether `stored` has the form of a hash ("$id$..." with a method libcrypt
// knows), without hashing anything: false means PasswordMatches is a plain
// comparison and costs nothing.
bool MayBePasswordHash(std::string_view stored);
// Whether `given` is the password that `stored` holds or hashes. A stored
// hash costs one hash of `given`.
bool PasswordMatches(std::string_view stored, std::string_view given);
// A new hash of `password` (yescrypt where libcrypt has it); empty on failure.
std::string HashPassword(std::string_view password);
// `tarnwick --hash-password`: reads a password from the terminal without
// echo (or a line from standard input when it is not a terminal), prints
// its hash. Returns the exit status.
int RunHashPasswordCommand();

}  // namespace tarnwick
