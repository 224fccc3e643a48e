#include "transport/failure_streak.h"

#include <cstdlib>

#include "core/log.h"

namespace {

// A streak is explained in error.log once it has this many failures.
constexpr int kFailuresWorthAnEntry = 2;

// Set once the process has begun to exit. The sender thread runs on while the C runtime ends the
// program, and on Windows cpp-httplib's static clean-up (WSACleanup) then closes its connection:
// that is no failure of the service and is not logged.
std::atomic<bool>& ProcessExiting() {
  static std::atomic<bool> exiting{false};
  return exiting;
}

}  // namespace

FailureStreak::FailureStreak() {
  // Registered after the static objects of the libraries, so it runs before their clean-up at exit.
  static const bool watchingExit = std::atexit([] { ProcessExiting() = true; }) == 0;
  (void)watchingExit;
}

void FailureStreak::Failed(const std::string& reason) {
  std::string first;
  {
    std::lock_guard hold(reasonMutex);
    const int failures = failuresInARow.fetch_add(1) + 1;
    if (failures == 1) firstFailure = reason;
    if (failures == kFailuresWorthAnEntry) first = firstFailure;
  }
  if (!first.empty() && !ProcessExiting()) WriteLog(LogError, "NetworkHandler: no usable reply from the service: " + first);
}

void FailureStreak::Succeeded() {
  int failures = 0;
  {
    std::lock_guard hold(reasonMutex);
    failures = failuresInARow.exchange(0);
  }
  if (failures >= kFailuresWorthAnEntry && !ProcessExiting()) {
    WriteLog(LogError, "NetworkHandler: the service answers again, after " + std::to_string(failures) +
                           " failed attempt" + (failures == 1 ? "" : "s"));
  }
}

bool FailureStreak::Explained() const { return failuresInARow.load() >= kFailuresWorthAnEntry; }
