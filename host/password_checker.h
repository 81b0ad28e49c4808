// Password checks away from the polling loop. Checking a hashed password
// costs tens of milliseconds of CPU, and the loop serves every client, so a
// check is handed to this service and its answer taken on a later pass: the
// caller submits the stored values and the given password, gets a ticket,
// and asks for the ticket's answer on each pass until it is there. The
// service's ready descriptor is readable while an answer waits to be taken,
// so the loop's idle wait wakes for it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using PasswordTicket = std::uint64_t;
constexpr PasswordTicket kNoPasswordTicket = 0;
// The answer of a check that matched none of the stored values.
constexpr int kNoStoredMatch = -1;

class PasswordChecker {
 public:
  virtual ~PasswordChecker() = default;
  // Starts checking `given` against each of `stored` in order (as
  // PasswordMatches does); returns the ticket of the check, never
  // kNoPasswordTicket.
  virtual PasswordTicket Submit(std::vector<std::string> stored, std::string given) = 0;
  // The check's answer once it is there, taken (asked again: nullopt): the
  // index of the first stored value that matched, or kNoStoredMatch.
  // nullopt while the check is still running, and for a ticket that is not
  // (or no longer) known.
  virtual std::optional<int> TakeAnswer(PasswordTicket ticket) = 0;
  // Forgets a check whose answer nobody will take: one not started yet is
  // never run, a finished one's answer is dropped.
  virtual void Cancel(PasswordTicket ticket) = 0;
  // Readable while an answer waits to be taken; -1 when the service never
  // makes the caller wait.
  virtual int ReadyDescriptor() const = 0;
};

// The host's service: one worker thread that runs the checks in the order
// they came, over copies of the strings it was given (it shares nothing
// else with the loop), and an eventfd that is readable exactly while an
// answer waits. Each session has at most one check at a time and a closed
// session's check is cancelled, so the queue stays as short as the number
// of sessions.
class ThreadPasswordChecker final : public PasswordChecker {
 public:
  ThreadPasswordChecker();
  ~ThreadPasswordChecker() override;
  ThreadPasswordChecker(const ThreadPasswordChecker&) = delete;
  ThreadPasswordChecker& operator=(const ThreadPasswordChecker&) = delete;

  PasswordTicket Submit(std::vector<std::string> stored, std::string given) override;
  std::optional<int> TakeAnswer(PasswordTicket ticket) override;
  void Cancel(PasswordTicket ticket) override;
  int ReadyDescriptor() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For tests: checks with PasswordMatches in the caller's thread. By default
// the answer is there as soon as Submit returns; with holdAnswers set the
// checks wait until ReleaseAnswers, so a test can look at a session while
// its check runs.
class FakePasswordChecker final : public PasswordChecker {
 public:
  PasswordTicket Submit(std::vector<std::string> stored, std::string given) override;
  std::optional<int> TakeAnswer(PasswordTicket ticket) override;
  void Cancel(PasswordTicket ticket) override;
  int ReadyDescriptor() const override { return -1; }

  // Runs the held checks; their answers are there from now on.
  void ReleaseAnswers();

  bool holdAnswers = false;
  int submitted = 0;  // checks submitted so far
  // Checks submitted and not yet taken or cancelled.
  std::size_t Outstanding() const { return held_.size() + answers_.size(); }

 private:
  struct Held {
    PasswordTicket ticket;
    std::vector<std::string> stored;
    std::string given;
  };
  PasswordTicket next_ = 1;
  std::deque<Held> held_;
  std::map<PasswordTicket, int> answers_;
};

// The index of the first of `stored` that `given` matches (PasswordMatches),
// or kNoStoredMatch.
int FirstStoredMatch(const std::vector<std::string>& stored, const std::string& given);

}  // namespace tarnwick
