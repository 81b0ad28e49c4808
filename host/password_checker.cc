#include "host/password_checker.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "host/password_hash.h"

namespace tarnwick {

int FirstStoredMatch(const std::vector<std::string>& stored, const std::string& given) {
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (PasswordMatches(stored[i], given)) return static_cast<int>(i);
  }
  return kNoStoredMatch;
}

// A worker thread rather than a child process: the check is a pure function
// of strings handed over by value, so there is nothing to isolate, and a
// thread needs no descriptors, no protocol and no restart. The loop's own
// state is never touched from the worker.
struct ThreadPasswordChecker::Impl {
  struct Request {
    PasswordTicket ticket;
    std::vector<std::string> stored;
    std::string given;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> queue;
  std::map<PasswordTicket, int> answers;
  PasswordTicket nextTicket = 1;
  PasswordTicket running = kNoPasswordTicket;
  bool runningCancelled = false;
  bool stop = false;
  // Its counter is above zero exactly while `answers` holds something: set
  // when the first answer comes, emptied when the last is taken, both under
  // the mutex.
  int readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::thread worker;

  void Signal() const {
    if (readyFd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(readyFd, &one, sizeof one);
  }
  void Drain() const {
    if (readyFd < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(readyFd, &count, sizeof count);
  }
  void Answered() const {
    if (answers.empty()) Drain();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !queue.empty(); });
      if (stop) return;
      Request request = std::move(queue.front());
      queue.pop_front();
      running = request.ticket;
      runningCancelled = false;
      lock.unlock();
      int answer = FirstStoredMatch(request.stored, request.given);
      lock.lock();
      running = kNoPasswordTicket;
      if (runningCancelled) continue;
      if (answers.empty()) Signal();
      answers[request.ticket] = answer;
    }
  }
};

ThreadPasswordChecker::ThreadPasswordChecker() : impl_(std::make_unique<Impl>()) {
  // The worker starts with every signal blocked, so a stop signal always
  // reaches the loop's thread and interrupts its idle wait.
  sigset_t all{}, previous{};
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  try {
    impl_->worker = std::thread([impl = impl_.get()] { impl->Work(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ThreadPasswordChecker::~ThreadPasswordChecker() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->wake.notify_one();
  impl_->worker.join();
  if (impl_->readyFd >= 0) close(impl_->readyFd);
}

PasswordTicket ThreadPasswordChecker::Submit(std::vector<std::string> stored, std::string given) {
  PasswordTicket ticket = kNoPasswordTicket;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ticket = impl_->nextTicket++;
    impl_->queue.push_back(Impl::Request{ticket, std::move(stored), std::move(given)});
  }
  impl_->wake.notify_one();
  return ticket;
}

std::optional<int> ThreadPasswordChecker::TakeAnswer(PasswordTicket ticket) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto found = impl_->answers.find(ticket);
  if (found == impl_->answers.end()) return std::nullopt;
  int answer = found->second;
  impl_->answers.erase(found);
  impl_->Answered();
  return answer;
}

void ThreadPasswordChecker::Cancel(PasswordTicket ticket) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& queue = impl_->queue;
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [ticket](const Impl::Request& request) { return request.ticket == ticket; }),
              queue.end());
  if (impl_->running == ticket) impl_->runningCancelled = true;
  if (impl_->answers.erase(ticket) > 0) impl_->Answered();
}

int ThreadPasswordChecker::ReadyDescriptor() const { return impl_->readyFd; }

PasswordTicket FakePasswordChecker::Submit(std::vector<std::string> stored, std::string given) {
  PasswordTicket ticket = next_++;
  ++submitted;
  held_.push_back(Held{ticket, std::move(stored), std::move(given)});
  if (!holdAnswers) ReleaseAnswers();
  return ticket;
}

std::optional<int> FakePasswordChecker::TakeAnswer(PasswordTicket ticket) {
  auto found = answers_.find(ticket);
  if (found == answers_.end()) return std::nullopt;
  int answer = found->second;
  answers_.erase(found);
  return answer;
}

void FakePasswordChecker::Cancel(PasswordTicket ticket) {
  answers_.erase(ticket);
  held_.erase(std::remove_if(held_.begin(), held_.end(), [ticket](const Held& held) { return held.ticket == ticket; }),
              held_.end());
}

void FakePasswordChecker::ReleaseAnswers() {
  for (const Held& held : held_) answers_[held.ticket] = FirstStoredMatch(held.stored, held.given);
  held_.clear();
}

}  // namespace tarnwick
