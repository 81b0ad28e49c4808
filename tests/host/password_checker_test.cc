#include "host/password_checker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/password_hash.h"

namespace tarnwick {
namespace {

bool Readable(int descriptor, int milliseconds) {
  pollfd entry{descriptor, POLLIN, 0};
  return poll(&entry, 1, milliseconds) == 1;
}

// Waits (bounded) for the ticket's answer, as the loop does: on the ready
// descriptor, then asking.
std::optional<int> AwaitAnswer(ThreadPasswordChecker& checker, PasswordTicket ticket) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (std::optional<int> answer = checker.TakeAnswer(ticket)) return answer;
    Readable(checker.ReadyDescriptor(), 100);
  }
  return std::nullopt;
}

TEST(ThreadPasswordCheckerTest, AnswersOnALaterAskAndWakesTheWaitUntilTaken) {
  ThreadPasswordChecker checker;
  ASSERT_GE(checker.ReadyDescriptor(), 0);
  EXPECT_FALSE(Readable(checker.ReadyDescriptor(), 0));
  std::string hashed = HashPassword("right");
  const std::vector<std::string> stored = {"plain", hashed, "right"};
  struct Case {
    std::string given;
    int answer;
  };
  const Case kCases[] = {{"right", 1}, {"plain", 0}, {"wrong", kNoStoredMatch}, {hashed, kNoStoredMatch}};
  for (const Case& c : kCases) {
    PasswordTicket ticket = checker.Submit(stored, c.given);
    EXPECT_NE(ticket, kNoPasswordTicket);
    EXPECT_EQ(AwaitAnswer(checker, ticket), std::optional<int>(c.answer)) << c.given;
    EXPECT_EQ(checker.TakeAnswer(ticket), std::nullopt) << "taken once";
    EXPECT_FALSE(Readable(checker.ReadyDescriptor(), 0)) << "nothing left to wake for";
  }

  // Two checks at once: each answer is its own ticket's, and the descriptor
  // stays readable while one of them waits.
  PasswordTicket first = checker.Submit({hashed}, "right");
  PasswordTicket second = checker.Submit({hashed}, "wrong");
  EXPECT_EQ(AwaitAnswer(checker, second), std::optional<int>(kNoStoredMatch));
  ASSERT_TRUE(Readable(checker.ReadyDescriptor(), 5000));
  EXPECT_EQ(checker.TakeAnswer(first), std::optional<int>(0));
  EXPECT_FALSE(Readable(checker.ReadyDescriptor(), 0));
}

TEST(ThreadPasswordCheckerTest, ACancelledCheckIsNeverAnswered) {
  ThreadPasswordChecker checker;
  std::string hashed = HashPassword("right");
  // The first keeps the worker busy while the others are still queued.
  std::vector<PasswordTicket> tickets;
  for (int i = 0; i < 4; ++i) tickets.push_back(checker.Submit({hashed}, "right"));
  for (PasswordTicket ticket : tickets) checker.Cancel(ticket);
  PasswordTicket last = checker.Submit({hashed}, "right");
  EXPECT_EQ(AwaitAnswer(checker, last), std::optional<int>(0));
  for (PasswordTicket ticket : tickets) EXPECT_EQ(checker.TakeAnswer(ticket), std::nullopt);
  EXPECT_FALSE(Readable(checker.ReadyDescriptor(), 100)) << "a cancelled answer must not keep the wait awake";
}

}  // namespace
}  // namespace tarnwick
