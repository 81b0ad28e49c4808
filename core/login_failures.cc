/*
 * Keeps one record per address in an unsorted list that is searched from the front; the window
 * start and the count together decide whether an address is refused. Only CountFailure changes the
 * list, so an expired record stays until its address fails again or its room is needed. The caller
 * passes in the time and the rule, so a changed rule also applies to records already stored.
 */
#include "core/login_failures.h"

#include <algorithm>

namespace tarnwick {

const LoginFailureTable::Record* LoginFailureTable::Find(std::string_view address) const {
  for (const Record& record : records_) {
    if (record.address == address) return &record;
  }
  return nullptr;
}

bool LoginFailureTable::Refusing(const Record& record, double now, const LoginFailureRule& rule) const {
  // The window's end is exclusive: opened at 1000 with 600 seconds, it refuses at 1599 but not at
  // 1600.
  return rule.Active() && record.failures >= rule.failures && now < record.windowStart + rule.windowSeconds;
}

double LoginFailureTable::CountFailure(std::string_view address, double now, const LoginFailureRule& rule) {
  if (!rule.Active()) return 0;
  auto found = std::find_if(records_.begin(), records_.end(),
                            [&](const Record& record) { return record.address == address; });
  if (found == records_.end()) {
    if (records_.size() >= kMaxAddresses) {
      // The oldest entry that is not being refused goes first, so a flood
      // of new addresses cannot wash out a refusal that is running.
      auto oldest = records_.end();
      for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (Refusing(*it, now, rule)) continue;
        if (oldest == records_.end() || it->windowStart < oldest->windowStart) oldest = it;
      }
      if (oldest == records_.end()) {
        oldest = std::min_element(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
          return a.windowStart < b.windowStart;
        });
      }
      records_.erase(oldest);
    }
    records_.push_back(Record{std::string(address), now, 0});
    found = records_.end() - 1;
  } else if (now >= found->windowStart + rule.windowSeconds) {
    *found = Record{found->address, now, 0};  // the old window is over: a new one opens
  }
  ++found->failures;
  // Equality makes this failure the one announced; later ones in the window return 0 although the
  // refusal holds. With limit 3, window 600 and start 1000, a third failure at 1040 returns 560.
  if (found->failures != rule.failures) return 0;
  return found->windowStart + rule.windowSeconds - now;
}

double LoginFailureTable::RefusalSecondsLeft(std::string_view address, double now,
                                             const LoginFailureRule& rule) const {
  const Record* record = Find(address);
  if (record == nullptr || !Refusing(*record, now, rule)) return 0;
  return record->windowStart + rule.windowSeconds - now;
}

}  // namespace tarnwick
