#include "host/password_checker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// The blocked-signal masks of this process's threads, from /proc.
std::vector<std::string> BlockedSignalMasks() {
  std::vector<std::string> masks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(line.substr(line.find_first_not_of(" \t", 7)));
    }
  }
  return masks;
}

TEST(ThreadPasswordCheckerTest, TheWorkerLeavesStopSignalsToTheLoop) {
  // This thread takes SIGTERM, whatever the test was started with.
  sigset_t term{}, started{};
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &term, &started);
  std::vector<std::string> before = BlockedSignalMasks();
  ThreadPasswordChecker checker;
  // Once it has answered, the worker runs with the mask it keeps (a new
  // thread starts with every signal blocked until its start-up sets it).
  ASSERT_EQ(AwaitAnswer(checker, checker.Submit({"x"}, "x")), std::optional<int>(0));
  std::vector<std::string> after = BlockedSignalMasks();
  ASSERT_EQ(after.size(), before.size() + 1);
  // The new thread blocks SIGTERM (bit 15 of the mask); this one still
  // takes it.
  constexpr unsigned long long kTermBit = 1ULL << (SIGTERM - 1);
  int blocking = 0;
  for (const std::string& mask : after) blocking += (std::stoull(mask, nullptr, 16) & kTermBit) != 0 ? 1 : 0;
  EXPECT_EQ(blocking, 1);
  sigset_t mine{};
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
  pthread_sigmask(SIG_SETMASK, &started, nullptr);
}

}  // namespace
}  // namespace tarnwick
