// CallDriver: every register in, the interrupt raised, every register out.
#include "net/call_driver.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Takes its copy of the registers before it changes BX and ES, so a test can tell what went in
// from what came back.
struct Answering final : InterruptHandler {
  RegisterBlock seen;
  void HandleInterrupt(RegisterBlock& r) override {
    seen = r;
    r.bx = 0x1234;
    r.es = 7;
  }
};

TEST(CallDriverTest, LoadsEveryRegisterAndStoresAllTen) {
  Machine machine;
  Answering driver;
  machine.Install(97, &driver);
  RegisterBlock in{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RegisterBlock out;
  int vector = 97;
  CallDriver(machine, vector, in, out);
  EXPECT_EQ(driver.seen, in);
  RegisterBlock expected = in;
  expected.bx = 0x1234;
  expected.es = 7;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(vector, 97);
}

TEST(CallDriverTest, AVectorOutsideTheTableRaisesNothing) {
  Machine machine;
  Answering driver;
  machine.Install(97, &driver);
  RegisterBlock in{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RegisterBlock old{9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // 256 and -1 lie just outside either end of the table, and the other two are the extremes of a
  // signed 16-bit value. Because `out` starts as all nines, finding it unchanged shows that no
  // register was stored.
  for (int start : {256, -1, 32767, -32768}) {
    RegisterBlock out = old;
    int vector = start;
    CallDriver(machine, vector, in, out);
    EXPECT_EQ(vector, -1) << start;
    EXPECT_EQ(out, old) << start;
  }
  // An empty vector hands the registers back as they went in.
  RegisterBlock out = old;
  // Vector 60 is inside the table but has no handler, so it stays as it was instead of becoming
  // -1.
  int vector = 60;
  CallDriver(machine, vector, in, out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(vector, 60);
}

}  // namespace
}  // namespace tarnwick
