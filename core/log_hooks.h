#pragma once
// What the error log needs from whatever runs it: the local wall-clock time for an entry's head line
// and the user-facing end of a FATAL entry. The program's one process-wide replaceable hook, because
// any thread writes the log: start-up installs the platform's own (platform/win32/log_hooks_win.h),
// tests install theirs with ScopedLogHooks.

#include <functional>
#include <string>

struct LocalTime {
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct LogHooks {
  std::function<LocalTime()> localTime;
  // Shows the message to the user and asks the program to end (on Windows a modal box captioned
  // "ERROR", then the quit request with code 0).
  std::function<void(const std::string& message)> fatalNotice;
};

// Until start-up installs others: the C library's local time and the notice as a line on stderr.
LogHooks DefaultLogHooks();

// The hooks in use.
const LogHooks& CurrentLogHooks();

// Start-up, before any other thread runs.
void InstallLogHooks(LogHooks hooks);

// Replaces the hooks for the lifetime of the object (tests only; not thread-safe to construct while
// other threads write log entries).
class ScopedLogHooks {
 public:
  explicit ScopedLogHooks(LogHooks replacement);
  ~ScopedLogHooks();
  ScopedLogHooks(const ScopedLogHooks&) = delete;
  ScopedLogHooks& operator=(const ScopedLogHooks&) = delete;

 private:
  LogHooks saved;
};
