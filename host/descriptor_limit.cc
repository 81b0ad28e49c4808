/*
 * Both functions ask the kernel afresh at each call; when the query fails, the raise changes
 * nothing and the question is answered with the cap.
 */
#include "host/descriptor_limit.h"

#include <sys/resource.h>

namespace tarnwick {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

long DescriptorSoftLimit() {
  rlimit limit{};
  constexpr long kUnlimited = 1L << 30;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  // Compared as rlim_t before the cast, so a huge limit cannot turn negative.
  return limit.rlim_cur > static_cast<rlim_t>(kUnlimited) ? kUnlimited : static_cast<long>(limit.rlim_cur);
}

}  // namespace tarnwick
