#include "host/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace tarnwick {
namespace {

bool IsOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// Each end of a fresh pipe, owned by nobody yet.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
};

TEST(UniqueFdTest, ClosesExactlyOnceWhoeverHoldsItLast) {
  Pipe p;
  {
    UniqueFd first(p.ends[0]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), p.ends[0]);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(p.ends[0]));
  }
  EXPECT_FALSE(IsOpen(p.ends[0]));

  // Assigning over a holder closes what it held; reset closes and takes
  // the new one; release gives it up without closing.
  UniqueFd holder(p.ends[1]);
  Pipe q;
  holder = UniqueFd(q.ends[0]);
  EXPECT_FALSE(IsOpen(p.ends[1]));
  holder.reset(q.ends[1]);
  EXPECT_FALSE(IsOpen(q.ends[0]));
  int kept = holder.release();
  EXPECT_EQ(kept, q.ends[1]);
  EXPECT_FALSE(holder.valid());
  EXPECT_TRUE(IsOpen(kept));
  close(kept);
}

}  // namespace
}  // namespace tarnwick
