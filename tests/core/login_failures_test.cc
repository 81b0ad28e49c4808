/*
 * Drives a per-address count of failed logins with hand-picked times passed as arguments, so no
 * clock or waiting is involved. CountFailure returns nonzero only for the failure that reaches the
 * limit, while RefusalSecondsLeft can be asked repeatedly without counting anything. Both measure
 * from the address's first failure in the window, not its latest.
 */
#include "core/login_failures.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// Three failures within 100 seconds of the first start a refusal.
const LoginFailureRule kRule{3, 100};

TEST(LoginFailureTableTest, TheLimitWithinTheWindowStartsARefusalForTheRestOfIt) {
  LoginFailureTable table;
  EXPECT_EQ(table.CountFailure("10.0.0.1", 0, kRule), 0);
  EXPECT_EQ(table.CountFailure("10.0.0.1", 10, kRule), 0);
  EXPECT_EQ(table.RefusalSecondsLeft("10.0.0.1", 10, kRule), 0);
  // The window opened at 0 and ends at 100, so at 20 there are 80 seconds left.
  EXPECT_EQ(table.CountFailure("10.0.0.1", 20, kRule), 80) << "the third says how long";
  struct Case {
    std::string address;
    double now, left;
  };
  const Case kCases[] = {
      {"10.0.0.1", 20, 80}, {"10.0.0.1", 99.5, 0.5}, {"10.0.0.1", 100, 0},  // the window's end
      {"10.0.0.2", 20, 0},                                                 // another address
  };
  for (const Case& c : kCases) EXPECT_EQ(table.RefusalSecondsLeft(c.address, c.now, kRule), c.left) << c.now;
  // Failures beyond the limit in the same window are no news.
  EXPECT_EQ(table.CountFailure("10.0.0.1", 30, kRule), 0);
  // After the window a new one opens with the next failure.
  EXPECT_EQ(table.CountFailure("10.0.0.1", 100, kRule), 0);
  EXPECT_EQ(table.RefusalSecondsLeft("10.0.0.1", 100, kRule), 0);
}

TEST(LoginFailureTableTest, FailuresSpreadOverMoreThanAWindowNeverRefuse) {
  LoginFailureTable table;
  // Failures at 0 and 60 share a window; 120 is past its end and opens the next, so no window
  // holds more than two.
  for (double now = 0; now < 1000; now += 60) EXPECT_EQ(table.CountFailure("10.0.0.1", now, kRule), 0) << now;
  EXPECT_EQ(table.RefusalSecondsLeft("10.0.0.1", 999, kRule), 0);
}

TEST(LoginFailureTableTest, AnInactiveRuleCountsNothing) {
  for (const LoginFailureRule& rule : {LoginFailureRule{0, 100}, LoginFailureRule{3, 0}, LoginFailureRule{-1, -1}}) {
    LoginFailureTable table;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table.CountFailure("10.0.0.1", i, rule), 0);
    EXPECT_EQ(table.RefusalSecondsLeft("10.0.0.1", 5, rule), 0);
    // An inactive rule must not even store the address.
    EXPECT_EQ(table.size(), 0u);
  }
}

TEST(LoginFailureTableTest, AFloodOfAddressesIsBoundedAndKeepsARunningRefusal) {
  LoginFailureTable table;
  for (int i = 0; i < 3; ++i) table.CountFailure("10.0.0.1", i, kRule);
  for (int i = 0; i < 500; ++i) table.CountFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), 5, kRule);
  EXPECT_EQ(table.size(), LoginFailureTable::kMaxAddresses);
  EXPECT_EQ(table.RefusalSecondsLeft("10.0.0.1", 5, kRule), 95);
  // The oldest of the others went: the newest are still counted.
  EXPECT_EQ(table.CountFailure("10.1.1.243", 6, kRule), 0);
  // The last flood address, i = 499, failed first at 5, so this third failure leaves 105 - 7 = 98.
  EXPECT_EQ(table.CountFailure("10.1.1.243", 7, kRule), 98);
}

}  // namespace
}  // namespace tarnwick
