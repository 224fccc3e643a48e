#pragma once
// The attempts in a row that brought no usable reply, and what error.log says of them: one entry
// when a streak has two (the first failure's reason), one when the service answers again. A single
// failure that the next attempt recovers from is most often a kept-alive connection that the
// service closed just as the request went out, and not worth a word. Any thread.

#include <atomic>
#include <mutex>
#include <string>

class FailureStreak {
 public:
  FailureStreak();

  // Counts a failed attempt; the streak's entry says what failed.
  void Failed(const std::string& reason);
  // Counts a usable reply; after an explained streak says that the service answers again.
  void Succeeded();
  // The failed attempts since the last usable reply.
  int Length() const { return failuresInARow.load(); }
  // From the failure that is worth an entry until a usable reply.
  bool Explained() const;

 private:
  std::atomic<int> failuresInARow{0};
  std::mutex reasonMutex;    // the count's changes and the reason below
  std::string firstFailure;  // what the streak's first failure was
};
