// Failed FTP logins counted by the client's address, so that a client
// which reconnects after every three failures still runs out of guesses.
// Each address has a window that opens with its first failure; once the
// failures within it reach the limit, its further attempts are refused
// without a check until the window closes. The table is small and bounded:
// when it is full, a new address replaces the oldest entry that is not
// being refused (or the oldest of all).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The limit and the window, from the settings.
struct LoginFailureRule {
  int failures = 0;           // failures that start the refusal; 0 or less: never
  double windowSeconds = 0;   // the window's length; 0 or less: never
  bool Active() const { return failures > 0 && windowSeconds > 0; }
};

class LoginFailureTable {
 public:
  static constexpr std::size_t kMaxAddresses = 64;

  // Counts a failed login of `address` at monotonic time `now`. Returns the
  // seconds the refusal lasts when this failure is the one that reaches the
  // limit (the moment to say so, once per window), 0 otherwise.
  double CountFailure(std::string_view address, double now, const LoginFailureRule& rule);
  // Seconds left of the refusal of `address` at `now`; 0 when its logins
  // are checked as usual.
  double RefusalSecondsLeft(std::string_view address, double now, const LoginFailureRule& rule) const;
  std::size_t size() const { return records_.size(); }

 private:
  struct Record {
    std::string address;
    double windowStart = 0;
    int failures = 0;
  };
  const Record* Find(std::string_view address) const;
  bool Refusing(const Record& record, double now, const LoginFailureRule& rule) const;
  std::vector<Record> records_;
};

}  // namespace tarnwick
