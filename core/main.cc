// PLACEHOLDER: replaced by the real implementation of this module.
#include <cstdio>
int main() {
  std::puts("TARNWICK is not runnable yet.");
  return 1;
}
