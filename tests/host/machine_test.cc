// Far pointers into registered blocks, and interrupts raised on the machine.
#include "host/machine.h"

#include <gtest/gtest.h>

#include <array>

namespace tarnwick {
namespace {

// A segment number and an offset resolve to a pointer into the caller's own array, or to null if
// the range does not fit.
TEST(FarMemoryTest, ResolvesOnlyWhollyInsideOneBlock) {
  FarMemory memory;
  std::array<std::uint8_t, 16> first{};
  std::array<std::uint8_t, 4096> second{};
  std::uint16_t a = memory.Register(first.data(), first.size());
  std::uint16_t b = memory.Register(second.data(), second.size());
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  struct Case {
    std::uint16_t segment, offset;
    std::size_t count;
    std::uint8_t* expected;
  };
  // The rule is offset + count <= size. For the 16-byte block, 13 + 4 = 17 fails, while 16 + 0
  // passes and yields the one-past-the-end pointer. Segment 0 and the unissued b + 1 resolve to
  // null.
  const Case kCases[] = {
      {a, 0, 16, first.data()},      {a, 6, 4, first.data() + 6},  {a, 16, 0, first.data() + 16},
      {a, 13, 4, nullptr},           {a, 17, 0, nullptr},          {b, 0, 4096, second.data()},
      {b, 1, 4096, nullptr},         {0, 0, 1, nullptr},           {static_cast<std::uint16_t>(b + 1), 0, 1, nullptr},
      {b, 0xFFFF, 1, nullptr},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(memory.Resolve(c.segment, c.offset, c.count), c.expected)
        << c.segment << ":" << c.offset << " +" << c.count;
  }
  memory.Unregister(a);
  EXPECT_EQ(memory.Resolve(a, 0, 1), nullptr);
  EXPECT_EQ(memory.Resolve(b, 0, 1), second.data());
  EXPECT_NE(memory.Register(first.data(), first.size()), a);  // numbers are not reused

  // A segment pointed elsewhere reaches the new block only, within its size.
  memory.Retarget(b, first.data() + 2, 8);
  // The new size of 8 replaces the old 4096, so a ninth byte is refused even though the array
  // behind it is longer.
  EXPECT_EQ(memory.Resolve(b, 0, 8), first.data() + 2);
  EXPECT_EQ(memory.Resolve(b, 0, 9), nullptr);
  memory.Retarget(b, nullptr, 8);
  EXPECT_EQ(memory.Resolve(b, 0, 0), nullptr);
}

// Changes the caller's registers in place and counts its calls, so a test can see both the effect
// and how often it ran.
struct Doubler final : InterruptHandler {
  int calls = 0;
  void HandleInterrupt(RegisterBlock& r) override {
    ++calls;
    r.ax = static_cast<std::uint16_t>(r.ax * 2);
  }
};

TEST(MachineTest, RaisesOnlyInstalledVectors) {
  Machine machine;
  Doubler handler;
  machine.Install(97, &handler);
  RegisterBlock r;
  r.ax = 21;
  machine.Raise(97, r);
  EXPECT_EQ(r.ax, 42);
  // The values -1 and 256 lie just outside the range 0 to 255; like vectors with no handler, they
  // must leave the registers alone.
  for (int vector : {0, 96, 255, -1, 256}) machine.Raise(vector, r);
  EXPECT_EQ(r.ax, 42);
  EXPECT_EQ(handler.calls, 1);
  machine.Install(97, nullptr);
  machine.Raise(97, r);
  // Installing null removed the handler, so the count stays at 1.
  EXPECT_EQ(handler.calls, 1);
}

}  // namespace
}  // namespace tarnwick
